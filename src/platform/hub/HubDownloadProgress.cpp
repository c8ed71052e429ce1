#include "platform/hub/HubDownloadProgress.h"

namespace quelton {

double HubDownloadProgress::fraction() const
{
    const qint64 total = m_total.load();
    return total > 0 ? double(m_completed.load()) / double(total) : 0.0;
}

void HubDownloadProgress::addCompleted(qint64 bytes)
{
    const qint64 now = m_completed.fetch_add(bytes) + bytes;
    emit changed(now, m_total.load());
}

} // namespace quelton
