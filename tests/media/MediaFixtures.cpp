#include "MediaFixtures.h"

#include <QColor>
#include <QPainter>
#include <QProcess>

#include <random>

namespace quelton::test {

namespace {
constexpr int kBits = 10;
}

QImage makeCodedFrame(const QSize &size, int index)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 37) % 360, 120, 90));
    QPainter painter(&image);
    const int barWidth = size.width() / kBits;
    for (int bit = 0; bit < kBits; ++bit) {
        const bool set = (index >> bit) & 1;
        painter.fillRect(bit * barWidth, 0, barWidth, size.height() / 2, set ? Qt::white : Qt::black);
    }
    return image;
}

int readFrameIndex(const QImage &picture)
{
    if (picture.isNull()) {
        return -1;
    }
    const int barWidth = picture.width() / kBits;
    int index = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const QColor colour = picture.pixelColor(bit * barWidth + barWidth / 2, picture.height() / 4);
        const int grey = (colour.red() + colour.green() + colour.blue()) / 3;
        if (grey > 200) {
            index |= 1 << bit;
        } else if (grey > 55) {
            return -1; // neither black nor white: not one of our frames
        }
    }
    return index;
}

void writeCodedVideo(const QString &path, VideoEncoder::Codec codec, const QSize &size, int frameRate,
                     int frameCount, int keyFrameInterval)
{
    VideoEncoder encoder(path, {codec, size, frameRate, 400000, keyFrameInterval});
    for (int i = 0; i < frameCount; ++i) {
        encoder.encode(makeCodedFrame(size, i), i * encoder.ticksPerFrame(), encoder.ticksPerFrame());
    }
    encoder.finish();
}

std::vector<int16_t> randomStereoPcm(int frames, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int16_t> pcm(size_t(frames) * 2);
    for (auto &value : pcm) {
        value = int16_t(sample(generator));
    }
    return pcm;
}

std::vector<float> noiseSignal(int samples, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> signal(static_cast<size_t>(samples));
    for (auto &value : signal) {
        value = sample(generator);
    }
    return signal;
}

int runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace quelton::test
