// CPU of writing one audio chunk, as a share of one core at real time: the
// chunk writer fed 40-ms capture buffers of speech, of a silent source (an
// idle monitor delivers exact zeros) and of a quiet room's microphone
// noise, in the layout the captures deliver and in one that needs
// resampling, next to its two stages alone (conversion, Apple Lossless
// encoding + muxing). Prints a Markdown table.
#include "BenchSupport.h"

#include "platform/media/AlacEncoder.h"
#include "platform/media/AudioConverter.h"
#include "recording/AudioChunkWriter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

using namespace quelton;

namespace {

constexpr int kSeconds = 60;
constexpr int kRepeats = 3;
constexpr double kBufferSeconds = 0.04; // the captures' delivery size

double processCpuSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// Interleaved float samples of `seconds` at the layout's rate and channels.
struct Signal
{
    QString name;
    std::vector<float> samples;
};

std::vector<float> speechSamples(const QString &folder, int rate, int channels)
{
    const QString spoken = folder + QStringLiteral("/speech.wav");
    QProcess::execute(QStringLiteral("flite"),
                      {QStringLiteral("-t"),
                       QStringLiteral("Let us go over the numbers for the third quarter once more, and then "
                                      "decide who takes the next step. Welcome back to the show."),
                       QStringLiteral("-o"), spoken});
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {spoken, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-r"),
               QString::number(rate), QStringLiteral("-c"), QString::number(channels), QStringLiteral("-"),
               QStringLiteral("repeat"), QStringLiteral("20")});
    sox.waitForFinished(60000);
    const QByteArray bytes = sox.readAllStandardOutput();
    std::vector<float> once(size_t(bytes.size()) / sizeof(float));
    std::memcpy(once.data(), bytes.constData(), once.size() * sizeof(float));
    std::vector<float> samples(size_t(kSeconds) * rate * channels);
    for (size_t i = 0; i < samples.size() && !once.empty(); ++i)
        samples[i] = once[i % once.size()];
    return samples;
}

std::vector<float> noiseSamples(int rate, int channels)
{
    // About -60 dBFS: a quiet room through a microphone's preamplifier.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    std::vector<float> samples(size_t(kSeconds) * rate * channels);
    for (float &sample : samples)
        sample = noise(random);
    return samples;
}

std::vector<PcmBuffer> captureBuffers(const std::vector<float> &samples, const PcmFormat &format)
{
    const int frames = int(format.sampleRate * kBufferSeconds);
    const size_t step = size_t(frames) * format.channels;
    std::vector<PcmBuffer> buffers;
    for (size_t offset = 0; offset + step <= samples.size(); offset += step) {
        buffers.push_back(
            PcmBuffer::interleaved(format, QByteArray(reinterpret_cast<const char *>(samples.data() + offset),
                                                      qsizetype(step * sizeof(float)))));
    }
    return buffers;
}

// Median CPU share of one core, over kRepeats runs of `work` on kSeconds of audio.
double share(const std::function<void()> &work)
{
    std::vector<double> shares;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        const double before = processCpuSeconds();
        work();
        shares.push_back(100.0 * (processCpuSeconds() - before) / kSeconds);
    }
    return bench::median(shares);
}

struct Result
{
    double writer = 0;
    double conversion = 0;
    double encoding = 0;
    double kilobitsPerSecond = 0;
};

Result measure(const QString &folder, const std::vector<PcmBuffer> &buffers)
{
    Result result;
    const QString path = folder + QStringLiteral("/chunk.m4a");
    result.writer = share([&] {
        AudioChunkWriter writer(path);
        writer.start();
        for (const PcmBuffer &buffer : buffers)
            writer.append(buffer);
        writer.finish().waitForFinished(); // runs on the writer's queue
    });
    result.kilobitsPerSecond = double(QFileInfo(path).size()) * 8 / 1000 / kSeconds;

    const PcmFormat output{48000, 2, SampleFormat::Int16, false};
    std::vector<PcmBuffer> converted;
    result.conversion = share([&] {
        converted.clear();
        AudioConverter converter(buffers.front().format, output);
        for (const PcmBuffer &buffer : buffers)
            converted.push_back(converter.convert(buffer));
        converted.push_back(converter.flush());
    });
    result.encoding = share([&] {
        AlacEncoder encoder(path);
        for (const PcmBuffer &buffer : converted) {
            if (buffer.frameCount > 0)
                encoder.write(buffer);
        }
        encoder.finish();
    });
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    struct Layout
    {
        QString name;
        PcmFormat format;
    };
    const Layout layouts[] = {
        {QStringLiteral("float 48 kHz stereo (both captures)"), {48000, 2, SampleFormat::Float32, true}},
        {QStringLiteral("float 44.1 kHz mono (a microphone at its own rate)"),
         {44100, 1, SampleFormat::Float32, true}},
    };

    QTextStream out(stdout);
    out << "\n## Audio chunk writer: CPU at real time (% of one core), " << kSeconds
        << " s of audio in 40-ms buffers, median of " << kRepeats << ", commit "
        << QString::fromStdString(bench::gitCommit()) << "\n\n";
    out << "| signal | source layout | whole writer | conversion alone | Apple Lossless + muxer alone | "
           "file kbit/s |\n|---|---|---|---|---|---|\n";
    for (const Layout &layout : layouts) {
        const int rate = layout.format.sampleRate;
        const int channels = layout.format.channels;
        const Signal sources[] = {
            {QStringLiteral("speech"), speechSamples(folder.path(), rate, channels)},
            {QStringLiteral("silent source (exact zeros)"),
             std::vector<float>(size_t(kSeconds) * rate * channels, 0.0f)},
            {QStringLiteral("quiet room (noise at -60 dBFS)"), noiseSamples(rate, channels)},
        };
        for (const Signal &signal : sources) {
            const Result result = measure(folder.path(), captureBuffers(signal.samples, layout.format));
            out << "| " << signal.name << " | " << layout.name << " | "
                << QString::number(result.writer, 'f', 3) << " | "
                << QString::number(result.conversion, 'f', 3) << " | "
                << QString::number(result.encoding, 'f', 3) << " | "
                << QString::number(result.kilobitsPerSecond, 'f', 0) << " |\n";
            out.flush();
        }
    }
    out << "\nEach cell: process CPU time ÷ " << kSeconds
        << " s of audio. The whole writer includes its queue hand-offs; the goal for the whole "
           "recording engine is ≤ 2 % of a core on an unchanging screen with two audio sources.\n";
    return 0;
}
