#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace quelton {

// What an audio output plays: 48 kHz interleaved stereo float, pulled in
// blocks. `render` is called on the output's own thread only, one call at a
// time, and must fill all `frames` frames (silence where there is nothing).
class AudioRenderSource
{
public:
    virtual ~AudioRenderSource() = default;
    virtual void render(float *interleaved, int64_t frames) = 0;
};

// Where playback audio goes, and the clock of playback: the number of frames
// the listener has heard since the last start.
//
// Threads: start() and stop() from one thread (the player's, the GUI
// thread); playedFrames() from any thread.
class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    // Starts pulling from `source`, from silence, with the clock at 0.
    // Returns false (and sets errorString) when the output cannot play.
    virtual bool start(AudioRenderSource *source) = 0;
    // Stops pulling; what was rendered but not yet heard is dropped. When it
    // returns, `render` is no longer running and will not be called again.
    virtual void stop() = 0;
    // Frames heard since the last start(); kept after stop().
    virtual int64_t playedFrames() const = 0;
    virtual QString errorString() const { return {}; }

    // The system's audio output (Qt Multimedia's QAudioSink on the default
    // device) or, when the environment variable QUELTON_AUDIO_OUTPUT is
    // "null" or no output device exists, a silent output on a steady clock.
    static std::unique_ptr<AudioOutput> createDefault();
};

} // namespace quelton
