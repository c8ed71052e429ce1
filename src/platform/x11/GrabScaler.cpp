#include "GrabScaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <atomic>
#include <stdexcept>

namespace quelton::x11 {

GrabScaler::GrabScaler(QSize source, QSize target) : m_source(source), m_target(target)
{
    m_context = sws_getContext(source.width(), source.height(), AV_PIX_FMT_BGR0, target.width(),
                               target.height(), AV_PIX_FMT_BGR0, SWS_AREA, nullptr, nullptr, nullptr);
    if (!m_context)
        throw std::runtime_error("Cannot scale the screen to the capture size");
}

GrabScaler::~GrabScaler()
{
    sws_freeContext(m_context);
}

std::shared_ptr<std::vector<uint8_t>> GrabScaler::freeBuffer()
{
    for (auto &buffer : m_buffers) {
        // Only the pool holds it: whoever had it is done with the pixels.
        if (buffer.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            return buffer;
        }
    }
    auto buffer =
        std::make_shared<std::vector<uint8_t>>(size_t(m_target.width()) * size_t(m_target.height()) * 4);
    if (m_buffers.size() < 8)
        m_buffers.push_back(buffer);
    return buffer;
}

std::shared_ptr<std::vector<uint8_t>> GrabScaler::scale(const uint8_t *pixels, int bytesPerLine)
{
    auto buffer = freeBuffer();
    const uint8_t *sourcePlanes[4] = {pixels, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {bytesPerLine, 0, 0, 0};
    uint8_t *targetPlanes[4] = {buffer->data(), nullptr, nullptr, nullptr};
    const int targetStrides[4] = {m_target.width() * 4, 0, 0, 0};
    sws_scale(m_context, sourcePlanes, sourceStrides, 0, m_source.height(), targetPlanes, targetStrides);
    return buffer;
}

} // namespace quelton::x11
