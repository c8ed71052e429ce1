#include "ml/MlError.h"

namespace quelton::ml {

const char *describe(MlErrorCode code)
{
    switch (code) {
    case MlErrorCode::None:
        return "No error";
    case MlErrorCode::FileUnreadable:
        return "Model file cannot be read";
    case MlErrorCode::InvalidModelFile:
        return "Model file is damaged";
    case MlErrorCode::UnsupportedModel:
        return "Model is not supported";
    case MlErrorCode::InvalidArgument:
        return "Invalid argument";
    case MlErrorCode::Cancelled:
        return "Generation was cancelled";
    }
    return "Unknown error";
}

} // namespace quelton::ml
