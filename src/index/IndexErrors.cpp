#include "index/IndexErrors.h"

#include "platform/media/MediaError.h"
#include "store/DatabaseError.h"

namespace quelton {

QString describeIndexError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError &e) {
        return e.description();
    } catch (const MediaError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace quelton
