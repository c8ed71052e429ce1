#pragma once

#include <QString>

#include <exception>

namespace quelton {

// How an event stream (a generation, an Ask AI answer) ended.
struct StreamEnd
{
    enum class Kind
    {
        Running = 0, // not ended yet
        Finished,    // normally
        Failed,      // with `error`
        Cancelled,   // by its consumer (or the service shutting down)
    };
    Kind kind = Kind::Running;
    QString error; // readable description for Failed and Cancelled

    // Finished for null; Cancelled for the inference engine's cancellation;
    // else Failed with the exception's description.
    static StreamEnd fromException(std::exception_ptr error);
};

} // namespace quelton
