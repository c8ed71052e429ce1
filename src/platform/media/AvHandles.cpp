#include "platform/media/AvHandles.h"

#include "platform/media/MediaError.h"

namespace quelton::av {

FramePtr makeFrame()
{
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        throw MediaError(MediaError::Kind::OutOfMemory, QStringLiteral("Out of memory allocating a frame"));
    }
    return frame;
}

PacketPtr makePacket()
{
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        throw MediaError(MediaError::Kind::OutOfMemory, QStringLiteral("Out of memory allocating a packet"));
    }
    return packet;
}

} // namespace quelton::av
