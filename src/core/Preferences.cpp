#include "Preferences.h"

#include <QCoreApplication>
#include <QThread>

namespace quelton {

Preferences::Preferences(QObject *parent)
    : QObject(parent),
      m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Quelton"), QStringLiteral("Quelton")))
{
    if (auto *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

Preferences &Preferences::instance()
{
    static Preferences preferences;
    return preferences;
}

QVariant Preferences::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->value(key, defaultValue);
}

bool Preferences::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key);
}

bool Preferences::boolValue(const QString &key, bool defaultValue) const
{
    return value(key, defaultValue).toBool();
}

void Preferences::setValue(const QString &key, const QVariant &value)
{
    {
        QMutexLocker lock(&m_mutex);
        m_settings->setValue(key, value);
    }
    notify(key);
}

void Preferences::remove(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        m_settings->remove(key);
    }
    notify(key);
}

void Preferences::sync()
{
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}

void Preferences::notify(const QString &key)
{
    if (QThread::currentThread() == thread())
        emit changed(key);
    else
        QMetaObject::invokeMethod(
            this, [this, key] { emit changed(key); }, Qt::QueuedConnection);
}

} // namespace quelton
