#pragma once

#include "platform/media/AudioOutput.h"

#include <QThread>

#include <atomic>
#include <memory>

namespace quelton {

class SinkWorker;

// The system's audio output: a QAudioSink on the default output device, in
// pull mode, running on a thread of its own so decoding and mixing never
// wait for the GUI. The clock is what the sink took minus what it still
// holds, measured at each pull and carried forward on the steady clock in
// between.
//
// Threads: as AudioOutput. The sink and its pull device live on m_thread;
// start() and stop() wait for that thread to carry them out.
class SinkAudioOutput : public AudioOutput
{
public:
    SinkAudioOutput();
    ~SinkAudioOutput() override;

    bool start(AudioRenderSource *source) override;
    void stop() override;
    int64_t playedFrames() const override;
    QString errorString() const override { return m_error; }

    // Whether the system has an output device at all.
    static bool hasOutputDevice();

private:
    QThread m_thread;
    SinkWorker *m_worker = nullptr; // lives on m_thread; deleted there as it finishes
    QString m_error;
};

} // namespace quelton
