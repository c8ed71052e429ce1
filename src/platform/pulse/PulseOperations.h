#pragma once

#include <QList>

#include <pulse/operation.h>

namespace quelton::pulse {

// The queries a watcher has sent and not yet seen finish. Every call needs
// the loop lock. A query still running when its owner goes must be cancelled
// first, or its answer would call back into an object that is gone.
class PulseOperations
{
public:
    PulseOperations() = default;
    PulseOperations(const PulseOperations &) = delete;
    PulseOperations &operator=(const PulseOperations &) = delete;
    ~PulseOperations();

    // Keeps `operation` (null is ignored) and lets go of the finished ones.
    void track(pa_operation *operation);
    void cancelAll();

private:
    QList<pa_operation *> m_operations;
};

} // namespace quelton::pulse
