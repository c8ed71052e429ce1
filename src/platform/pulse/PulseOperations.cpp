#include "PulseOperations.h"

namespace quelton::pulse {

PulseOperations::~PulseOperations()
{
    // Owners cancel under the loop lock; whatever is left is only released.
    for (pa_operation *operation : std::as_const(m_operations))
        pa_operation_unref(operation);
}

void PulseOperations::track(pa_operation *operation)
{
    // Finished queries are let go whenever a new one starts.
    m_operations.removeIf([](pa_operation *pending) {
        if (pa_operation_get_state(pending) == PA_OPERATION_RUNNING)
            return false;
        pa_operation_unref(pending);
        return true;
    });
    if (operation)
        m_operations.append(operation);
}

void PulseOperations::cancelAll()
{
    for (pa_operation *operation : std::as_const(m_operations)) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    m_operations.clear();
}

} // namespace quelton::pulse
