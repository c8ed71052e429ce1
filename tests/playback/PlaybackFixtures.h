#pragma once

#include "platform/media/VideoEncoder.h"

#include <QSize>
#include <QString>

#include <vector>

namespace quelton::test {

// A screen chunk written by the real screen chunk writer: `frameCount` pictures at
// `frameRate`, picture i showing the index `firstIndex + i` in its colours
// (readFrameIndex reads it back).
void writeIndexedVideo(const QString &path, int firstIndex, int frameCount, int frameRate,
                       const QSize &size = QSize(320, 180),
                       VideoEncoder::Codec codec = VideoEncoder::Codec::H264);

// An audio chunk written by the real audio chunk writer: a sine of `hz` at
// amplitude 0.5 on both channels, `seconds` long, continuing the phase of a
// sine that began `phaseStartSeconds` earlier (so consecutive chunks join
// into one continuous tone).
void writeToneAudio(const QString &path, double hz, double seconds, double phaseStartSeconds = 0);

// The sample at `seconds` of that continuous tone.
float toneSample(double hz, double seconds);

// Power of one frequency in a block of mono samples (Goertzel), normalised
// so a full-scale sine of that frequency gives about 0.25.
double goertzelPower(const float *samples, size_t count, double hz, double rate = 48000);
// The left channel of interleaved stereo.
std::vector<float> leftChannel(const std::vector<float> &interleaved, size_t firstFrame = 0,
                               size_t frameCount = SIZE_MAX);

} // namespace quelton::test
