#pragma once

#include <QString>

#include <exception>

namespace quelton::ErrorText {

// The error itself: work run with QtConcurrent arrives wrapped in a
// QUnhandledException, which is taken off here.
std::exception_ptr unwrap(std::exception_ptr error);
// A readable description of any error (MediaError's message, what(), or
// "Unknown error").
QString describe(std::exception_ptr error);

} // namespace quelton::ErrorText
