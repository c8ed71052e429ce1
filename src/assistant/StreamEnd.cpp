#include "StreamEnd.h"

#include "ml/MlError.h"

#include <stdexcept>

namespace quelton {

StreamEnd StreamEnd::fromException(std::exception_ptr error)
{
    if (!error)
        return {Kind::Finished, {}};
    try {
        std::rethrow_exception(error);
    } catch (const ml::MlError &e) {
        if (e.code() == ml::MlErrorCode::Cancelled)
            return {Kind::Cancelled, QStringLiteral("The operation was cancelled.")};
        return {Kind::Failed, QString::fromStdString(e.what())};
    } catch (const std::exception &e) {
        return {Kind::Failed, QString::fromUtf8(e.what())};
    } catch (...) {
        return {Kind::Failed, QStringLiteral("Unknown error")};
    }
}

} // namespace quelton
