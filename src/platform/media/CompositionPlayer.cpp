#include "platform/media/CompositionPlayer.h"

#include "core/Clock.h"
#include "platform/media/CompositionVideoRenderer.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/NullAudioOutput.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace quelton {

namespace {

constexpr auto kEndCheckInterval = std::chrono::milliseconds(20);

// The size a viewer shows of the first picture of the first video track.
QSize firstPictureSize(const Composition &composition)
{
    for (const CompositionTrack *track : composition.tracksOfType(CompositionMediaType::Video)) {
        for (const CompositionSegment &segment : track->segments) {
            try {
                const MediaInfo info = MediaProbe::probe(segment.filePath);
                if (info.videoSize.isEmpty()) {
                    continue;
                }
                const bool quarterTurn = info.rotationDegrees == 90 || info.rotationDegrees == 270;
                return quarterTurn ? info.videoSize.transposed() : info.videoSize;
            } catch (const MediaError &) {
                continue; // reported when it is played
            }
        }
    }
    return {};
}

} // namespace

struct CompositionPlayer::Observer
{
    int64_t intervalTicks = 60;
    TimeObserver callback;
    std::unique_ptr<ClockTimer> timer;
};

CompositionPlayer::CompositionPlayer(std::unique_ptr<AudioOutput> output, QObject *parent)
    : QObject(parent), m_output(std::move(output))
{
    if (!m_output) {
        m_output = std::make_unique<NullAudioOutput>();
    }
    CompositionVideoRenderer::Callbacks callbacks;
    callbacks.picture = [this](const QImage &picture, uint64_t generation) {
        {
            QMutexLocker lock(&m_frameMutex);
            m_frame = picture;
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                emit frameChanged();
                if (generation != 0) {
                    finishSeek(generation);
                }
            },
            Qt::QueuedConnection);
    };
    callbacks.error = [this](const QString &message) { reportError(message); };
    m_renderer = std::make_unique<CompositionVideoRenderer>(std::move(callbacks));
    m_endTimer = Clock::current().createTimer(this);
    connect(m_endTimer.get(), &ClockTimer::timeout, this, &CompositionPlayer::checkEnd);
}

CompositionPlayer::~CompositionPlayer()
{
    stopAudio();
    m_renderer.reset(); // joins the decoding thread before anything it calls goes away
    m_output.reset();
}

void CompositionPlayer::reportError(const QString &message)
{
    QMetaObject::invokeMethod(
        this, [this, message] { emit segmentFailed(message); }, Qt::QueuedConnection);
}

void CompositionPlayer::setComposition(std::shared_ptr<const Composition> composition)
{
    pause();
    failPendingSeek();
    m_composition = composition ? std::move(composition) : std::make_shared<const Composition>();
    m_mixer = std::make_unique<AudioMixer>(m_composition, [this](const QString &m) { reportError(m); });
    m_volumes.clear();
    m_baseFrame = 0;
    m_renderer->setComposition(m_composition);
    m_renderer->seek(0, 0, 0, 0);

    const uint64_t generation = ++m_compositionGeneration;
    if (m_status != Status::Unknown) {
        m_status = Status::Unknown;
        emit statusChanged();
    }
    QPointer<CompositionPlayer> self(this);
    QThreadPool::globalInstance()->start([self, generation, composition = m_composition] {
        const QSize size = firstPictureSize(*composition);
        QMetaObject::invokeMethod(
            self,
            [self, generation, size] {
                if (!self || generation != self->m_compositionGeneration) {
                    return; // another composition came meanwhile
                }
                self->m_presentationSize = size;
                emit self->presentationSizeChanged();
                self->m_status = Status::ReadyToPlay;
                emit self->statusChanged();
            },
            Qt::QueuedConnection);
    });
}

int64_t CompositionPlayer::clockFrames() const
{
    int64_t frames = m_baseFrame.load();
    if (m_audioRunning) {
        frames += m_output->playedFrames();
    }
    const int64_t end = durationTicks() * kFramesPerTick;
    return std::clamp<int64_t>(frames, 0, std::max<int64_t>(end, 0));
}

int64_t CompositionPlayer::currentTicks() const
{
    return clockFrames() / kFramesPerTick;
}

double CompositionPlayer::currentSeconds() const
{
    return double(clockFrames()) / kPlaybackSampleRate;
}

void CompositionPlayer::startAudio()
{
    if (!m_mixer) {
        return;
    }
    m_mixer->setPosition(m_baseFrame);
    if (!m_output->start(m_mixer.get())) {
        // No sound, but playback goes on at the right pace.
        emit segmentFailed(
            QStringLiteral("Audio output unavailable, playing silently: %1").arg(m_output->errorString()));
        m_output = std::make_unique<NullAudioOutput>();
        m_output->start(m_mixer.get());
    }
    m_audioRunning = true;
    m_renderer->play([this] { return clockFrames(); });
}

void CompositionPlayer::stopAudio()
{
    if (!m_audioRunning) {
        return;
    }
    m_renderer->pause();
    m_baseFrame = clockFrames();
    m_audioRunning = false;
    m_output->stop();
}

void CompositionPlayer::play()
{
    if (m_playing || !m_composition) {
        return;
    }
    m_playing = true;
    startAudio();
    for (const auto &observer : std::as_const(m_observers)) {
        observer->timer->start(
            std::chrono::milliseconds(observer->intervalTicks * 1000 / kCompositionTicksPerSecond));
    }
    m_endTimer->start(kEndCheckInterval);
    emit playingChanged();
    notifyObservers();
}

void CompositionPlayer::pause()
{
    if (!m_playing) {
        return;
    }
    m_playing = false;
    stopAudio();
    // The picture at the time playback stopped, even if the renderer was a
    // frame behind (or the last frame was due right at the end).
    m_renderer->seek(m_baseFrame, 0, 0, 0);
    for (const auto &observer : std::as_const(m_observers)) {
        observer->timer->stop();
    }
    m_endTimer->stop();
    emit playingChanged();
    notifyObservers();
}

void CompositionPlayer::checkEnd()
{
    if (m_playing && currentTicks() >= durationTicks()) {
        pause();
        emit playbackEnded();
    }
}

void CompositionPlayer::seek(int64_t ticks, double toleranceBeforeSeconds, double toleranceAfterSeconds,
                             SeekCompletion completion)
{
    failPendingSeek();
    const uint64_t generation = ++m_seekGeneration;
    m_pendingGeneration = generation;
    m_pendingCompletion = std::move(completion);
    const int64_t frame = std::clamp<int64_t>(ticks, 0, durationTicks()) * kFramesPerTick;
    const bool wasRunning = m_audioRunning;
    stopAudio();
    m_baseFrame = frame;
    m_renderer->seek(frame, toleranceBeforeSeconds, toleranceAfterSeconds, generation);
    if (wasRunning) {
        startAudio();
    }
}

void CompositionPlayer::finishSeek(uint64_t generation)
{
    if (generation == 0 || generation != m_pendingGeneration) {
        return;
    }
    SeekCompletion completion = std::move(m_pendingCompletion);
    m_pendingCompletion = {};
    m_pendingGeneration = 0;
    notifyObservers();
    if (completion) {
        completion(true);
    }
    emit seekCompleted(true);
}

void CompositionPlayer::failPendingSeek()
{
    if (m_pendingGeneration == 0) {
        return;
    }
    SeekCompletion completion = std::move(m_pendingCompletion);
    m_pendingCompletion = {};
    m_pendingGeneration = 0;
    // Reported from the event loop, as the platform reports an interrupted seek.
    QMetaObject::invokeMethod(
        this,
        [this, completion = std::move(completion)] {
            if (completion) {
                completion(false);
            }
            emit seekCompleted(false);
        },
        Qt::QueuedConnection);
}

void CompositionPlayer::setAudioMix(const AudioVolumeTable &volumes)
{
    m_volumes = volumes;
    if (m_mixer) {
        m_mixer->setVolumes(volumes);
    }
}

int CompositionPlayer::addPeriodicTimeObserver(int64_t intervalTicks, TimeObserver observer)
{
    auto entry = std::make_shared<Observer>();
    entry->intervalTicks = std::max<int64_t>(1, intervalTicks);
    entry->callback = std::move(observer);
    entry->timer = Clock::current().createTimer(this);
    const int token = m_nextObserverToken++;
    connect(entry->timer.get(), &ClockTimer::timeout, this, [this, token] {
        if (const auto observer = m_observers.value(token)) {
            observer->callback(currentTicks());
        }
    });
    if (m_playing) {
        entry->timer->start(
            std::chrono::milliseconds(entry->intervalTicks * 1000 / kCompositionTicksPerSecond));
    }
    m_observers.insert(token, entry);
    return token;
}

void CompositionPlayer::removeTimeObserver(int token)
{
    m_observers.remove(token);
}

void CompositionPlayer::notifyObservers()
{
    const int64_t now = currentTicks();
    const auto observers = m_observers; // a callback may remove observers
    for (const auto &observer : observers) {
        observer->callback(now);
    }
}

QImage CompositionPlayer::currentFrame() const
{
    QMutexLocker lock(&m_frameMutex);
    return m_frame;
}

void CompositionPlayer::setVideoSizeHint(const QSize &size)
{
    m_renderer->setSizeHint(size);
}

} // namespace quelton
