#include "platform/media/AudioMixer.h"

#include "platform/media/MediaError.h"

#include <QFileInfo>

#include <algorithm>

namespace quelton {

namespace {

constexpr int64_t kOpenAheadFrames = kPlaybackSampleRate; // open the next file a second early
const PcmFormat kMixFormat{int(kPlaybackSampleRate), 2, SampleFormat::Float32, true};

int64_t startFrame(const CompositionSegment &segment)
{
    return segment.targetStart * kFramesPerTick;
}
int64_t endFrame(const CompositionSegment &segment)
{
    return segment.targetEnd() * kFramesPerTick;
}

} // namespace

struct AudioMixer::Cursor
{
    const CompositionTrack *track = nullptr;
    int readerSegment = -1;
    std::unique_ptr<AudioReader> reader;
    int64_t readerFrame = 0; // segment-local frame the reader delivers next
    int64_t readerEnd = -1;  // segment-local frame where the file ended, once known
    int aheadSegment = -1;   // a reader opened early for the next segment
    std::unique_ptr<AudioReader> ahead;
    QSet<int> failedSegments;
};

AudioMixer::AudioMixer(std::shared_ptr<const Composition> composition, ErrorHandler onError)
    : m_composition(std::move(composition)), m_onError(std::move(onError)),
      m_volumes(std::make_shared<const AudioVolumeTable>())
{
    for (const CompositionTrack *track : m_composition->tracksOfType(CompositionMediaType::Audio)) {
        auto cursor = std::make_unique<Cursor>();
        cursor->track = track;
        m_cursors.push_back(std::move(cursor));
    }
}

AudioMixer::~AudioMixer() = default;

void AudioMixer::setVolumes(const AudioVolumeTable &volumes)
{
    std::atomic_store(&m_volumes, std::make_shared<const AudioVolumeTable>(volumes));
}

void AudioMixer::setPosition(int64_t frame)
{
    std::lock_guard lock(m_mutex);
    m_position = std::max<int64_t>(0, frame);
}

int64_t AudioMixer::position() const
{
    std::lock_guard lock(m_mutex);
    return m_position;
}

void AudioMixer::render(float *interleaved, int64_t frames)
{
    std::fill(interleaved, interleaved + frames * 2, 0.0f);
    const std::shared_ptr<const AudioVolumeTable> volumes = std::atomic_load(&m_volumes);
    std::lock_guard lock(m_mutex);
    for (const auto &cursor : m_cursors) {
        const float volume = volumes->value(cursor->track->trackID, 1.0f);
        renderTrack(*cursor, interleaved, frames, volume);
    }
    m_position += frames;
}

void AudioMixer::renderTrack(Cursor &cursor, float *out, int64_t frames, float volume)
{
    const QList<CompositionSegment> &segments = cursor.track->segments;
    int64_t done = 0;
    while (done < frames) {
        const int64_t position = m_position + done;
        // The segment under the position, or the next one after it.
        auto it = std::upper_bound(segments.cbegin(), segments.cend(), position,
                                   [](int64_t p, const CompositionSegment &s) { return p < startFrame(s); });
        const bool inside = it != segments.cbegin() && position < endFrame(*(it - 1));
        if (!inside) {
            const int64_t until = it == segments.cend() ? m_position + frames : startFrame(*it);
            const int64_t silent = std::min(frames - done, until - position);
            if (it != segments.cend()) {
                const int next = int(it - segments.cbegin());
                if (until - position <= kOpenAheadFrames) {
                    openAhead(cursor, next);
                }
            }
            done += silent;
            continue;
        }
        const int index = int(it - segments.cbegin()) - 1;
        const CompositionSegment &segment = segments[index];
        const int64_t span = std::min(frames - done, endFrame(segment) - position);
        const int64_t local = position - startFrame(segment);
        AudioReader *reader = readerFor(cursor, index);
        const bool pastFileEnd = cursor.readerEnd >= 0 && local >= cursor.readerEnd;
        if (reader && volume != 0.0f && !pastFileEnd) {
            try {
                if (cursor.readerFrame != local) {
                    reader->seek(double(local) / kPlaybackSampleRate);
                    cursor.readerFrame = local;
                    cursor.readerEnd = -1;
                }
                if (m_scratch.size() < size_t(span * 2)) {
                    m_scratch.resize(size_t(span * 2));
                }
                const int64_t got = reader->read(std::span<float>(m_scratch.data(), size_t(span * 2)));
                float *target = out + done * 2;
                for (int64_t i = 0; i < got * 2; ++i) {
                    target[i] += volume * m_scratch[size_t(i)];
                }
                cursor.readerFrame += got;
                if (got < span) { // the file is shorter than its segment: silence for the rest
                    cursor.readerEnd = cursor.readerFrame;
                }
            } catch (const MediaError &error) {
                fail(cursor, index, error.message());
            }
        } else if (reader && !pastFileEnd) {
            cursor.readerFrame = -1; // muted: nothing read, so the next audible block seeks
        }
        if (endFrame(segment) - (position + span) <= kOpenAheadFrames && index + 1 < segments.size()) {
            openAhead(cursor, index + 1);
        }
        done += span;
    }
}

AudioReader *AudioMixer::readerFor(Cursor &cursor, int segmentIndex)
{
    if (cursor.readerSegment == segmentIndex) {
        return cursor.reader.get();
    }
    if (cursor.failedSegments.contains(segmentIndex)) {
        return nullptr;
    }
    cursor.readerSegment = segmentIndex;
    cursor.readerFrame = 0;
    cursor.readerEnd = -1;
    if (cursor.aheadSegment == segmentIndex && cursor.ahead) {
        cursor.reader = std::move(cursor.ahead);
        cursor.aheadSegment = -1;
        return cursor.reader.get();
    }
    cursor.reader.reset();
    const CompositionSegment &segment = cursor.track->segments[segmentIndex];
    try {
        cursor.reader = std::make_unique<AudioReader>(segment.filePath, kMixFormat);
    } catch (const MediaError &error) {
        fail(cursor, segmentIndex, error.message());
    }
    return cursor.reader.get();
}

void AudioMixer::openAhead(Cursor &cursor, int segmentIndex)
{
    if (cursor.aheadSegment == segmentIndex || cursor.readerSegment == segmentIndex ||
        cursor.failedSegments.contains(segmentIndex)) {
        return;
    }
    cursor.aheadSegment = segmentIndex;
    cursor.ahead.reset();
    try {
        cursor.ahead =
            std::make_unique<AudioReader>(cursor.track->segments[segmentIndex].filePath, kMixFormat);
    } catch (const MediaError &error) {
        cursor.aheadSegment = -1;
        fail(cursor, segmentIndex, error.message());
    }
}

void AudioMixer::fail(Cursor &cursor, int segmentIndex, const QString &reason)
{
    if (cursor.readerSegment == segmentIndex) {
        cursor.reader.reset();
    }
    if (!cursor.failedSegments.contains(segmentIndex)) {
        cursor.failedSegments.insert(segmentIndex);
        if (m_onError) {
            m_onError(QStringLiteral("Audio of %1 cannot be played, silence instead: %2")
                          .arg(QFileInfo(cursor.track->segments[segmentIndex].filePath).fileName(), reason));
        }
    }
}

} // namespace quelton
