#include "ErrorText.h"

#include "platform/media/MediaError.h"

#include <QUnhandledException>

namespace quelton::ErrorText {

std::exception_ptr unwrap(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException &wrapped) {
        return wrapped.exception() ? wrapped.exception() : error;
    } catch (...) {
        return error;
    }
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(unwrap(error));
    } catch (const MediaError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace quelton::ErrorText
