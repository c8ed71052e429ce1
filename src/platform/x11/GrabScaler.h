#pragma once

#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

struct SwsContext;

namespace quelton::x11 {

// Scales BGRX images from one size to another with libswscale (area
// averaging, which reads text best when shrinking), into a small pool of
// reusable buffers. RAII over the SwsContext.
//
// Threads: scale() from one thread at a time; the returned buffers may be
// dropped on any thread.
class GrabScaler
{
public:
    // Throws std::runtime_error when libswscale refuses the sizes.
    GrabScaler(QSize source, QSize target);
    ~GrabScaler();
    GrabScaler(const GrabScaler &) = delete;
    GrabScaler &operator=(const GrabScaler &) = delete;

    QSize source() const { return m_source; }
    QSize target() const { return m_target; }

    // The scaled pixels (target size, 4 bytes per pixel, rows packed).
    std::shared_ptr<std::vector<uint8_t>> scale(const uint8_t *pixels, int bytesPerLine);

private:
    std::shared_ptr<std::vector<uint8_t>> freeBuffer();

    QSize m_source;
    QSize m_target;
    SwsContext *m_context = nullptr;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> m_buffers;
};

} // namespace quelton::x11
