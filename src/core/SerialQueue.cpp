#include "SerialQueue.h"

#include <QSemaphore>

namespace quelton {

SerialQueue::SerialQueue(const QString &label)
    : m_label(label), m_thread(std::make_unique<QThread>()), m_context(std::make_unique<QObject>())
{
    m_thread->setObjectName(label);
    m_context->moveToThread(m_thread.get());
    m_thread->start();
}

SerialQueue::~SerialQueue()
{
    drain();
    // The context must be destroyed on its own thread's terms: hand it back.
    QObject *context = m_context.release();
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

void SerialQueue::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(job), Qt::QueuedConnection);
}

void SerialQueue::drain()
{
    if (isCurrent())
        return;
    QSemaphore done;
    post([&done] { done.release(); });
    done.acquire();
}

} // namespace quelton
