#pragma once

#include "platform/media/AudioMixer.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/Composition.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>

namespace quelton {

class ClockTimer;
class CompositionVideoRenderer;

// Plays a Composition: the audio tracks mixed (with a per-track volume
// table) into an AudioOutput, whose clock decides the picture shown: the
// frame of the first video track with a segment at that time whose
// presentation time is the largest at or before it, black in empty edits.
// Seeks are precise or tolerant, and each carries a generation: a seek
// overtaken by a newer one completes with finished = false. A file that
// cannot be read gives black or silence for its segment and one
// `segmentFailed` message; playback never stops for it.
//
// Threads: create, use and destroy on one thread with an event loop (the GUI
// thread); every signal, seek completion and time observer runs there. The
// mixer renders on the output's thread and the pictures are decoded on the
// renderer's thread; m_frameMutex guards the last picture they hand over.
class CompositionPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QSize presentationSize READ presentationSize NOTIFY presentationSizeChanged)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
public:
    enum class Status
    {
        Unknown = 0,
        ReadyToPlay = 1,
        Failed = 2,
    };
    Q_ENUM(Status)

    // A tolerance that accepts any frame (the fastest seek).
    static constexpr double kInfiniteTolerance = std::numeric_limits<double>::infinity();

    using SeekCompletion = std::function<void(bool finished)>;
    using TimeObserver = std::function<void(int64_t ticks)>;

    explicit CompositionPlayer(std::unique_ptr<AudioOutput> output = AudioOutput::createDefault(),
                               QObject *parent = nullptr);
    ~CompositionPlayer() override;

    // Replaces what is played; paused at time 0. The status is Unknown until
    // the composition has been looked at (off this thread), then ReadyToPlay
    // with the presentation size of its first video segment (0×0 without video).
    void setComposition(std::shared_ptr<const Composition> composition);
    std::shared_ptr<const Composition> composition() const { return m_composition; }

    Status status() const { return m_status; }
    QString errorString() const { return m_error; }
    QSize presentationSize() const { return m_presentationSize; }
    int64_t durationTicks() const { return m_composition ? m_composition->duration() : 0; }

    void play();
    void pause();
    bool isPlaying() const { return m_playing; }

    // The playback time, in ticks (1/600 s) and seconds.
    int64_t currentTicks() const;
    double currentSeconds() const;

    // Moves to `ticks` (clamped to the composition). Audio always continues
    // exactly there; the picture is the one at that time when both
    // tolerances are 0, else any frame within them. `completion` runs once:
    // with true when the picture is shown, with false when a newer seek or a
    // new composition came first.
    void seek(int64_t ticks, double toleranceBeforeSeconds, double toleranceAfterSeconds,
              SeekCompletion completion = {});

    // Per-track volumes (composition track ids); other tracks play at 1.0.
    // Takes effect within one output block.
    void setAudioMix(const AudioVolumeTable &volumes);
    AudioVolumeTable audioMix() const { return m_volumes; }

    // Calls `observer` with the time every `intervalTicks` while playing, and
    // also when playback starts, stops or jumps. Returns a token for removal.
    int addPeriodicTimeObserver(int64_t intervalTicks, TimeObserver observer);
    void removeTimeObserver(int token);

    // The picture on screen now (null: black). Implicitly shared: no copy.
    QImage currentFrame() const;
    // The largest picture the surface shows; pictures are decoded no larger.
    void setVideoSizeHint(const QSize &size);

    AudioOutput *audioOutput() const { return m_output.get(); }

signals:
    void statusChanged();
    void presentationSizeChanged();
    void playingChanged();
    void frameChanged();
    void segmentFailed(const QString &message);
    // A seek completed (with its completion's flag).
    void seekCompleted(bool finished);
    // Playback reached the end of the composition and paused there.
    void playbackEnded();

private:
    struct Observer;
    void startAudio();
    void stopAudio();
    int64_t clockFrames() const;
    void notifyObservers();
    void finishSeek(uint64_t generation);
    void failPendingSeek();
    void checkEnd();
    void reportError(const QString &message);

    std::unique_ptr<AudioOutput> m_output;
    std::shared_ptr<const Composition> m_composition;
    std::unique_ptr<AudioMixer> m_mixer;
    std::unique_ptr<CompositionVideoRenderer> m_renderer;
    AudioVolumeTable m_volumes;
    Status m_status = Status::Unknown;
    QString m_error;
    QSize m_presentationSize;
    bool m_playing = false;
    // The clock: frames heard since the last start of the output, from this base.
    std::atomic<int64_t> m_baseFrame{0};
    std::atomic<bool> m_audioRunning{false};
    uint64_t m_compositionGeneration = 0;
    uint64_t m_seekGeneration = 0;
    SeekCompletion m_pendingCompletion;
    uint64_t m_pendingGeneration = 0;
    QHash<int, std::shared_ptr<Observer>> m_observers;
    int m_nextObserverToken = 1;
    std::unique_ptr<ClockTimer> m_endTimer;
    mutable QMutex m_frameMutex;
    QImage m_frame; // guarded by m_frameMutex
};

} // namespace quelton
