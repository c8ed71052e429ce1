#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace quelton {

// The process-wide notification center. Anyone posts a named event with an
// optional user-info map; listeners connect to `posted` and filter by name
// (names live in core/Events.h).
//
// Threads: `post` may be called from any thread. `posted` is always emitted
// on the thread that owns the bus (the GUI thread), after any post made there
// before it; a post from the GUI thread is delivered synchronously.
class EventBus : public QObject
{
    Q_OBJECT
public:
    static EventBus &instance();

    void post(const QString &name, const QVariantMap &userInfo = {});

signals:
    void posted(const QString &name, const QVariantMap &userInfo);

private:
    explicit EventBus(QObject *parent = nullptr);
};

} // namespace quelton
