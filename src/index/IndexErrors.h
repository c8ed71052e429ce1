#pragma once

#include <QString>

#include <exception>

namespace quelton {

// The readable text of an error caught by the index services (a store or
// media error's description, else the exception's message).
QString describeIndexError(std::exception_ptr error);

} // namespace quelton
