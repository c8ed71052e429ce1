#include "MediaFixtures.h"

#include <QColor>
#include <QFile>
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

int completeFragments(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    int complete = 0;
    bool afterMoof = false;
    qint64 offset = 0;
    // Top-level boxes: a 32-bit big-endian size (1: a 64-bit size follows) and a type.
    while (offset + 8 <= bytes.size()) {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + offset);
        quint64 size = (quint64(p[0]) << 24) | (quint64(p[1]) << 16) | (quint64(p[2]) << 8) | p[3];
        const QByteArray type = bytes.mid(offset + 4, 4);
        if (size == 1) {
            if (offset + 16 > bytes.size())
                break;
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | p[i];
        }
        if (size < 8 || offset + qint64(size) > bytes.size())
            break; // the box is still being written
        if (type == "moof")
            afterMoof = true;
        else if (type == "mdat" && afterMoof) {
            ++complete;
            afterMoof = false;
        }
        offset += qint64(size);
    }
    return complete;
}

} // namespace quelton::test
