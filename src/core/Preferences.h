#pragma once

#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QVariant>

#include <memory>

namespace quelton {

// The user's preferences (organisation and application "Quelton", stored by
// QSettings under $XDG_CONFIG_HOME). Every write emits `changed(key)`.
//
// Threads: value/setValue/remove may be called from any thread (a mutex
// guards the QSettings object); `changed` is emitted on the GUI thread.
class Preferences : public QObject
{
    Q_OBJECT
public:
    static Preferences &instance();

    QVariant value(const QString &key, const QVariant &defaultValue = {}) const;
    bool contains(const QString &key) const;
    bool boolValue(const QString &key, bool defaultValue = false) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // Writes pending changes to disk.
    void sync();

signals:
    void changed(const QString &key);

private:
    explicit Preferences(QObject *parent = nullptr);
    void notify(const QString &key);

    mutable QMutex m_mutex; // guards m_settings
    std::unique_ptr<QSettings> m_settings;
};

} // namespace quelton
