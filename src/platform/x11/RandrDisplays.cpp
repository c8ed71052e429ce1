#include "RandrDisplays.h"

#include <xcb/randr.h>

namespace quelton::x11 {

namespace {

void requireRandr(const XcbConnection &connection)
{
    if (!connection.hasExtension(&xcb_randr_id)) {
        throw X11Error(X11Error::Kind::missingExtension,
                       QStringLiteral("The X server does not offer the RandR extension"));
    }
    auto version = adoptReply(xcb_randr_query_version_reply(
        connection.get(), xcb_randr_query_version(connection.get(), 1, 3), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 3)) {
        connection.throwIfBroken();
        throw X11Error(X11Error::Kind::missingExtension,
                       QStringLiteral("The X server's RandR extension is older than 1.3"));
    }
}

} // namespace

QList<RandrOutput> RandrDisplays::list(const XcbConnection &connection)
{
    requireRandr(connection);
    xcb_connection_t *c = connection.get();
    auto resources = adoptReply(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, connection.root()), nullptr));
    if (!resources) {
        connection.throwIfBroken();
        throw X11Error(X11Error::Kind::requestFailed,
                       QStringLiteral("RandR screen resources are unavailable"));
    }
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());

    QList<RandrOutput> result;
    for (int i = 0; i < count; ++i) {
        auto info = adoptReply(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
        if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE)
            continue;
        auto crtc = adoptReply(xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp), nullptr));
        if (!crtc || crtc->width == 0 || crtc->height == 0)
            continue;
        RandrOutput output;
        output.id = outputs[i];
        output.name =
            QString::fromUtf8(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                              xcb_randr_get_output_info_name_length(info.get()));
        output.geometry = QRect(crtc->x, crtc->y, crtc->width, crtc->height);
        result.append(output);
    }
    connection.throwIfBroken();
    return result;
}

std::optional<RandrOutput> RandrDisplays::find(const XcbConnection &connection, uint32_t id)
{
    for (const RandrOutput &output : list(connection)) {
        if (output.id == id)
            return output;
    }
    return std::nullopt;
}

void RandrDisplays::selectChangeEvents(const XcbConnection &connection)
{
    requireRandr(connection);
    xcb_randr_select_input(connection.get(), connection.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
    xcb_flush(connection.get());
}

bool RandrDisplays::isChangeEvent(uint8_t firstEvent, const xcb_generic_event_t &event)
{
    const uint8_t type = event.response_type & 0x7f;
    return type == firstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == firstEvent + XCB_RANDR_NOTIFY;
}

uint8_t RandrDisplays::firstEvent(const XcbConnection &connection)
{
    const xcb_query_extension_reply_t *data = xcb_get_extension_data(connection.get(), &xcb_randr_id);
    return data ? data->first_event : 0;
}

} // namespace quelton::x11
