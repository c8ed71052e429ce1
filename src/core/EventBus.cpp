#include "EventBus.h"

#include <QCoreApplication>
#include <QThread>

namespace quelton {

EventBus::EventBus(QObject *parent) : QObject(parent)
{
    if (auto *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

EventBus &EventBus::instance()
{
    static EventBus bus;
    return bus;
}

void EventBus::post(const QString &name, const QVariantMap &userInfo)
{
    if (QThread::currentThread() == thread()) {
        emit posted(name, userInfo);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, name, userInfo] { emit posted(name, userInfo); }, Qt::QueuedConnection);
}

} // namespace quelton
