#include "ShmSegment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace quelton::x11 {

ShmSegment::ShmSegment(std::shared_ptr<const XcbConnection> connection, size_t size)
    : m_connection(std::move(connection)), m_size(size)
{
    const int shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmId < 0)
        throw X11Error(X11Error::Kind::requestFailed,
                       QStringLiteral("Cannot create a shared-memory segment"));
    void *address = shmat(shmId, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        shmctl(shmId, IPC_RMID, nullptr);
        throw X11Error(X11Error::Kind::requestFailed, QStringLiteral("Cannot map a shared-memory segment"));
    }
    m_data = static_cast<uint8_t *>(address);
    xcb_connection_t *c = m_connection->get();
    m_segment = xcb_generate_id(c);
    auto cookie = xcb_shm_attach_checked(c, m_segment, uint32_t(shmId), 0);
    auto error = adoptReply(xcb_request_check(c, cookie));
    // Removal is deferred by the kernel until both sides have detached.
    shmctl(shmId, IPC_RMID, nullptr);
    if (error) {
        shmdt(m_data);
        m_data = nullptr;
        throw X11Error(X11Error::Kind::requestFailed,
                       QStringLiteral("The X server cannot attach a shared-memory segment"));
    }
}

ShmSegment::~ShmSegment()
{
    if (!m_data)
        return;
    if (!m_connection->hasError()) {
        xcb_shm_detach(m_connection->get(), m_segment);
        xcb_flush(m_connection->get());
    }
    shmdt(m_data);
}

bool ShmSegment::isUsable(const XcbConnection &connection)
{
    if (!connection.hasExtension(&xcb_shm_id))
        return false;
    auto version = adoptReply(
        xcb_shm_query_version_reply(connection.get(), xcb_shm_query_version(connection.get()), nullptr));
    return version != nullptr;
}

} // namespace quelton::x11
