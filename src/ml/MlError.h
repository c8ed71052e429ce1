#pragma once

#include <stdexcept>
#include <string>

namespace quelton::ml {

// What went wrong in the inference engine. The zero value means "no error".
enum class MlErrorCode
{
    None = 0,
    FileUnreadable,   // a model file is missing or cannot be opened/mapped
    InvalidModelFile, // a file is damaged: bad header, offsets, shapes, JSON
    UnsupportedModel, // a well-formed model this engine does not run
    InvalidArgument,  // a caller passed something unusable
    Cancelled,        // a generation was stopped by its consumer
};

const char *describe(MlErrorCode code);

// The one exception type of src/ml. what() is a readable English message.
class MlError : public std::runtime_error
{
public:
    MlError(MlErrorCode code, const std::string &message) : std::runtime_error(message), m_code(code) {}
    MlErrorCode code() const { return m_code; }

private:
    MlErrorCode m_code;
};

} // namespace quelton::ml
