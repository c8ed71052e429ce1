#pragma once

#include "XcbConnection.h"

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quelton::x11 {

// One System V shared-memory segment, attached to this process and to the X
// server (RAII: detached from both on destruction). The segment is marked for
// removal as soon as the server has attached it, so nothing is left behind if
// the process dies.
//
// Threads: any thread; the segment itself is not synchronised.
class ShmSegment
{
public:
    // Throws X11Error when the segment cannot be made or attached.
    ShmSegment(std::shared_ptr<const XcbConnection> connection, size_t size);
    ~ShmSegment();
    ShmSegment(const ShmSegment &) = delete;
    ShmSegment &operator=(const ShmSegment &) = delete;

    uint8_t *data() const { return m_data; }
    size_t size() const { return m_size; }
    xcb_shm_seg_t id() const { return m_segment; }

    // Whether the server offers MIT-SHM and can reach our segments (a local
    // connection).
    static bool isUsable(const XcbConnection &connection);

private:
    std::shared_ptr<const XcbConnection> m_connection;
    uint8_t *m_data = nullptr;
    size_t m_size = 0;
    xcb_shm_seg_t m_segment = 0;
};

} // namespace quelton::x11
