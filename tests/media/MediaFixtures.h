#pragma once

#include "platform/media/PcmBuffer.h"
#include "platform/media/VideoEncoder.h"

#include <QImage>
#include <QString>

#include <vector>

namespace quelton::test {

// Pictures whose frame index is written in their colours: a row of wide
// black/white bars (one bit each) that survives lossy compression, over a
// background whose hue also follows the index.
QImage makeCodedFrame(const QSize &size, int index);
// The index read back from a decoded picture (of any scale); -1 when unreadable.
int readFrameIndex(const QImage &picture);

// Encodes `frameCount` coded frames at `frameRate`, frame i at i/frameRate s.
void writeCodedVideo(const QString &path, VideoEncoder::Codec codec, const QSize &size, int frameRate,
                     int frameCount, int keyFrameInterval = 10);

// Deterministic test signals.
std::vector<int16_t> randomStereoPcm(int frames, unsigned seed);
std::vector<float> noiseSignal(int samples, unsigned seed); // white-ish noise in [-0.5, 0.5]

// Fragments of a fragmented MP4 that are wholly on disk: each 'moof' box
// followed by an 'mdat' box whose declared size fits in the file so far.
int completeFragments(const QString &path);

// Runs a program and returns its exit code (-1 when it could not start).
int runProgram(const QString &program, const QStringList &arguments);

} // namespace quelton::test
