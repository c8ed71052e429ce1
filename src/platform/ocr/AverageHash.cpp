#include "platform/ocr/AverageHash.h"

#include <memory>

extern "C" {
#include <libswscale/swscale.h>
}

namespace quelton {

quint64 averageHashOfPixels(const unsigned char pixels[64])
{
    unsigned sum = 0;
    for (int i = 0; i < 64; ++i)
        sum += pixels[i];
    const unsigned mean = sum / 64;
    quint64 hash = 0;
    for (int i = 0; i < 64; ++i) {
        if (pixels[i] >= mean)
            hash |= quint64(1) << i;
    }
    return hash;
}

std::optional<quint64> averageHash8x8(const QImage &source)
{
    if (source.isNull() || source.width() <= 0 || source.height() <= 0)
        return std::nullopt;
    const QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                             ? source
                             : source.convertToFormat(QImage::Format_RGB32);
    // Format_RGB32 lies in memory as B, G, R, X on little-endian machines.
    const AVPixelFormat format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
    struct ContextDeleter
    {
        void operator()(SwsContext *context) const { sws_freeContext(context); }
    };
    std::unique_ptr<SwsContext, ContextDeleter> scaler(sws_getContext(
        image.width(), image.height(), format, 8, 8, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler)
        return std::nullopt;
    alignas(16) unsigned char pixels[64] = {};
    const uint8_t *sourcePlanes[1] = {image.constBits()};
    const int sourceStrides[1] = {int(image.bytesPerLine())};
    uint8_t *targetPlanes[1] = {pixels};
    const int targetStrides[1] = {8};
    if (sws_scale(scaler.get(), sourcePlanes, sourceStrides, 0, image.height(), targetPlanes,
                  targetStrides) != 8)
        return std::nullopt;
    return averageHashOfPixels(pixels);
}

} // namespace quelton
