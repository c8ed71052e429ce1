#pragma once

#include "platform/media/AudioOutput.h"
#include "platform/media/AudioReader.h"
#include "platform/media/Composition.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quelton {

// Per-track volumes of the audio mix; tracks not listed play at 1.0.
using AudioVolumeTable = QHash<int32_t, float>;

// Mixes the audio tracks of a composition into 48 kHz stereo float from a
// position on, for an AudioOutput. Each track reads its segments' files in
// turn with one AudioReader, and opens the next segment's file about a
// second before its boundary so the change costs nothing; empty edits, and
// the rest of a segment whose file is shorter than the segment, are silence.
// A file that cannot be opened or read is silence for its segment and is
// reported once through the error handler.
//
// Threads: render() and setPosition() may come from different threads; the
// cursors are guarded by m_mutex. The volume table is swapped atomically and
// read once per render, never under the lock of its writer.
class AudioMixer : public AudioRenderSource
{
public:
    using ErrorHandler = std::function<void(const QString &message)>; // called on the rendering thread

    AudioMixer(std::shared_ptr<const Composition> composition, ErrorHandler onError);
    ~AudioMixer() override;

    void setVolumes(const AudioVolumeTable &volumes);
    // Moves the mix to `frame` (48 kHz frames from the composition's start).
    void setPosition(int64_t frame);
    int64_t position() const;

    void render(float *interleaved, int64_t frames) override;

private:
    struct Cursor;
    void renderTrack(Cursor &cursor, float *out, int64_t frames, float volume);
    AudioReader *readerFor(Cursor &cursor, int segmentIndex);
    void openAhead(Cursor &cursor, int segmentIndex);
    void fail(Cursor &cursor, int segmentIndex, const QString &reason);

    std::shared_ptr<const Composition> m_composition;
    ErrorHandler m_onError;
    std::shared_ptr<const AudioVolumeTable> m_volumes; // std::atomic_load/store only
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Cursor>> m_cursors; // guarded by m_mutex
    int64_t m_position = 0;                         // guarded by m_mutex
    std::vector<float> m_scratch;                   // guarded by m_mutex
};

} // namespace quelton
