#pragma once

#include <QString>

#include <pulse/context.h>
#include <pulse/stream.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quelton::pulse {

// One PulseAudio record stream (RAII over pa_stream: disconnected and
// released on destruction). It records a source, or, when given a sink-input,
// only what that sink-input plays (a monitor stream of one application).
//
// Threads: construct and destroy with the loop locked (or on the loop
// thread). The handlers run on the loop thread.
class PulseRecordStream
{
public:
    struct Options
    {
        QString name;                      // shown by the server ("Quelton microphone")
        pa_sample_spec spec{};             // format asked for
        QString device;                    // source name or index; empty: the server's default
        std::optional<uint32_t> sinkInput; // record only this sink-input
        bool followDeviceFormat = false;   // keep the source's rate and channels
        std::chrono::milliseconds fragment = std::chrono::milliseconds(50);
    };
    // Interleaved samples as they arrive; `bytes` is a whole number of frames.
    using DataHandler = std::function<void(const void *data, size_t bytes)>;
    // The stream became ready (true) or failed / was killed (false).
    using StateHandler = std::function<void(bool ready)>;

    // Interleaved 32-bit floats in the machine's byte order.
    static pa_sample_spec float32Spec(uint32_t rate, uint8_t channels)
    {
        return {PA_SAMPLE_FLOAT32NE, rate, channels};
    }

    // Creates and connects the stream (asynchronously: it becomes ready
    // later). Returns false through `isGood()` when the server refused it.
    PulseRecordStream(pa_context *context, const Options &options, DataHandler onData, StateHandler onState);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream &) = delete;
    PulseRecordStream &operator=(const PulseRecordStream &) = delete;

    pa_stream *get() const { return m_stream; }
    bool isGood() const;
    // Pauses (true) or resumes the stream; it keeps its device while paused
    // and no data arrives. Loop locked.
    void setCorked(bool corked);
    bool isReady() const;
    // Valid once ready.
    pa_sample_spec sampleSpec() const;
    uint32_t deviceIndex() const;

private:
    static void readCallback(pa_stream *stream, size_t bytes, void *self);
    static void stateCallback(pa_stream *stream, void *self);

    pa_stream *m_stream = nullptr;
    DataHandler m_onData;
    StateHandler m_onState;
};

} // namespace quelton::pulse
