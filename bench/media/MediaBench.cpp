// Media benchmarks: encoding cost against the ffmpeg command line, the
// frame-at-time latency of the hover-preview path, and the echo check.
// Prints one Markdown table. See README.md next to this file.
#include "BenchSupport.h"
#include "platform/media/FrameReader.h"
#include "platform/media/VideoEncoder.h"
#include "recording/AudioChunkWriter.h"
#include "recording/AudioWindowMatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <sys/resource.h>
#include <vector>

using namespace quelton;
using quelton::bench::median;

namespace {

constexpr QSize kFullHd(1920, 1080);

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// A screen of text that changes from frame to frame as while someone types:
// a few characters more on every frame, a new line every 4 frames, and the
// page scrolls once the window is full.
QImage textFrame(int index)
{
    QImage image(kFullHd, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 247));
    QPainter painter(&image);
    painter.fillRect(0, 0, kFullHd.width(), 40, QColor(60, 63, 70));
    painter.setPen(Qt::white);
    painter.drawText(20, 27, QStringLiteral("notes.txt — editor — %1 words").arg(index * 3));
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    static const char *vocabulary[] = {"record", "screen",  "chunk",  "search", "timeline",
                                       "audio",  "meeting", "window", "note",   "status",
                                       "index",  "query",   "result", "local"};
    const auto lineText = [](int line) {
        std::mt19937 words{static_cast<unsigned>(line)};
        QString text = QStringLiteral("%1  ").arg(line, 4);
        for (int w = 0; w < 12; ++w) {
            text += QString::fromLatin1(vocabulary[words() % 14]) + QLatin1Char(' ');
        }
        return text;
    };
    constexpr int kVisibleLines = 48;
    const int typingLine = index / 4;
    const int firstLine = std::max(0, typingLine - kVisibleLines + 1);
    for (int line = firstLine; line <= typingLine; ++line) {
        QString text = lineText(line);
        if (line == typingLine) {
            text.truncate(8 + (index % 4 + 1) * 18); // the line being typed
        }
        painter.drawText(30, 70 + (line - firstLine) * 21, text);
    }
    return image;
}

struct EncodeFigures
{
    double oursMsPerFrame = 0;
    double ffmpegMsPerFrame = 0;
};

double encodeOurs(VideoEncoder::Codec codec, const std::vector<QImage> &frames, const QString &path)
{
    const double before = cpuSeconds(RUSAGE_SELF);
    VideoEncoder encoder(path, {codec, kFullHd, 1, 500000, 10});
    for (size_t i = 0; i < frames.size(); ++i) {
        encoder.encode(frames[i], int64_t(i) * encoder.ticksPerFrame(), encoder.ticksPerFrame());
    }
    encoder.finish();
    return (cpuSeconds(RUSAGE_SELF) - before) * 1000 / frames.size();
}

double encodeFfmpeg(VideoEncoder::Codec codec, const QString &rawPath, int frameCount, const QString &path)
{
    QStringList arguments = {
        "-hide_banner", "-v",        "error",      "-y",
        "-f",           "rawvideo",  "-pix_fmt",   "bgra",
        "-s",           "1920x1080", "-framerate", "1",
        "-i",           rawPath,     "-c:v",       QString::fromLatin1(VideoEncoder::encoderName(codec))};
    for (const auto &[key, value] : VideoEncoder::encoderOptions(codec)) {
        arguments << (key == QLatin1String("profile") ? QStringLiteral("-profile:v") : QLatin1Char('-') + key)
                  << value;
    }
    arguments << "-b:v"
              << "500k"
              << "-g"
              << "10"
              << "-bf"
              << "0"
              << "-pix_fmt"
              << "yuv420p"
              << "-movflags"
              << "frag_keyframe+empty_moov+default_base_moof"
              << "-f"
              << "mp4" << path;
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
        return NAN;
    }
    return (cpuSeconds(RUSAGE_CHILDREN) - before) * 1000 / frameCount;
}

EncodeFigures benchEncode(VideoEncoder::Codec codec, const std::vector<QImage> &frames,
                          const QString &rawPath, const QString &folder, int repeats)
{
    std::vector<double> ours, theirs;
    for (int r = 0; r < repeats + 1; ++r) { // the first round warms caches and is not counted
        const double mine = encodeOurs(codec, frames, folder + QStringLiteral("/ours.mp4"));
        const double cli =
            encodeFfmpeg(codec, rawPath, int(frames.size()), folder + QStringLiteral("/cli.mp4"));
        if (r > 0) {
            ours.push_back(mine);
            theirs.push_back(cli);
        }
    }
    return {median(ours), median(theirs)};
}

struct Latency
{
    double medianMs = 0;
    double worstMs = 0;
};

Latency benchFrameAtTime(const QString &chunk, bool keepReader, const QSize &maxSize)
{
    std::mt19937 generator(42);
    std::uniform_real_distribution<double> time(0.0, 120.0);
    FrameReader::Options options;
    options.maxSize = maxSize;
    std::unique_ptr<FrameReader> reader;
    std::vector<double> timings;
    for (int i = 0; i < 101; ++i) {
        const double t = time(generator);
        QElapsedTimer timer;
        timer.start();
        if (!reader || !keepReader) {
            reader = std::make_unique<FrameReader>(chunk);
        }
        if (qEnvironmentVariableIsSet("QUELTON_BENCH_TRACE")) {
            std::fprintf(stderr, "open %.1f ms\n", timer.nsecsElapsed() / 1e6);
        }
        const QImage image = reader->frameAt(t, options).image;
        const double ms = timer.nsecsElapsed() / 1e6;
        if (qEnvironmentVariableIsSet("QUELTON_BENCH_TRACE")) {
            std::fprintf(stderr, "t %.1f gop-pos %d: %.1f ms\n", t, int(t) % 10, ms);
        }
        if (image.isNull()) {
            return {NAN, NAN};
        }
        if (i > 0) { // the first request also pays for loading the decoder
            timings.push_back(ms);
        }
    }
    return {median(timings), *std::max_element(timings.begin(), timings.end())};
}

void writeAudioChunk(const QString &path, const std::vector<float> &signal16k)
{
    AudioChunkWriter writer(path);
    writer.start();
    for (size_t offset = 0; offset < signal16k.size(); offset += 1600) {
        const size_t n = std::min<size_t>(1600, signal16k.size() - offset);
        writer.append(PcmBuffer::interleaved(
            {16000, 1, SampleFormat::Float32, true},
            QByteArray(reinterpret_cast<const char *>(signal16k.data() + offset), qsizetype(n * 4))));
    }
    writer.finish().waitForFinished();
}

// Speech-like system audio: noise bursts shaped into syllables and pauses.
std::vector<float> speechLike(int seconds, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> signal(size_t(seconds) * 16000);
    float smooth = 0;
    for (size_t i = 0; i < signal.size(); ++i) {
        smooth = 0.7f * smooth + 0.3f * noise(generator);
        const double envelope = std::max(0.0, std::sin(2 * M_PI * 3.5 * i / 16000.0));
        signal[i] = float(smooth * envelope);
    }
    return signal;
}

QString number(double value, int decimals = 1)
{
    return std::isnan(value) ? QStringLiteral("n/a") : QString::number(value, 'f', decimals);
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int encodeFrames = quick ? 8 : 20;
    const int repeats = quick ? 1 : 3;
    // --only=frames|encode|echo runs one part (for profiling).
    QString only;
    for (const QString &argument : app.arguments()) {
        if (argument.startsWith(QLatin1String("--only="))) {
            only = argument.mid(7);
        }
    }
    const auto wanted = [&](const char *part) { return only.isEmpty() || only == QLatin1String(part); };

    QTemporaryDir folder;
    const QString dir = folder.path();

    // Frames of changing text, and the same frames as raw BGRA for ffmpeg.
    std::vector<QImage> frames;
    const QString rawPath = dir + QStringLiteral("/frames.bgra");
    {
        QFile raw(rawPath);
        raw.open(QIODevice::WriteOnly);
        for (int i = 0; i < encodeFrames; ++i) {
            frames.push_back(textFrame(i));
            raw.write(reinterpret_cast<const char *>(frames.back().constBits()), frames.back().sizeInBytes());
        }
    }
    EncodeFigures hevc{NAN, NAN};
    EncodeFigures h264{NAN, NAN};
    if (wanted("encode")) {
        hevc = benchEncode(VideoEncoder::Codec::Hevc, frames, rawPath, dir, repeats);
        h264 = benchEncode(VideoEncoder::Codec::H264, frames, rawPath, dir, repeats);
    }

    // A 2-minute 1 fps chunk at the default settings.
    const QString chunk = dir + QStringLiteral("/chunk_1fps.mp4");
    Latency hover{NAN, NAN};
    Latency kept{NAN, NAN};
    if (wanted("frames")) {
        VideoEncoder encoder(chunk, {VideoEncoder::Codec::Hevc, kFullHd, 1, 500000, 10});
        for (int i = 0; i < 120; ++i) {
            encoder.encode(textFrame(i), int64_t(i) * encoder.ticksPerFrame(), encoder.ticksPerFrame());
        }
        encoder.finish();
        if (const QString keep = qEnvironmentVariable("QUELTON_BENCH_KEEP_CHUNK"); !keep.isEmpty()) {
            QFile::remove(keep);
            QFile::copy(chunk, keep);
        }
        // The hover preview: a new reader per request, the exact frame, fit into 800×450.
        hover = benchFrameAtTime(chunk, false, QSize(800, 450));
        kept = benchFrameAtTime(chunk, true, QSize(800, 450));
    }

    // A 2-minute microphone/system pair: the mic hears the speakers 80 ms late.
    const std::vector<float> system = speechLike(120, 1);
    std::vector<float> mic(system.size(), 0.0f);
    std::mt19937 roomGenerator(2);
    std::normal_distribution<float> room(0.0f, 0.02f);
    for (size_t i = 0; i < mic.size(); ++i) {
        mic[i] = (i >= 1280 ? 0.5f * system[i - 1280] : 0.0f) + room(roomGenerator);
    }
    const QString sysPath = dir + QStringLiteral("/sys_audio.m4a");
    const QString micPath = dir + QStringLiteral("/audio.m4a");
    writeAudioChunk(sysPath, system);
    writeAudioChunk(micPath, mic);
    std::vector<double> echoWall{NAN}, echoCpu{NAN}, compareCpu{NAN};
    int dropped = 0;
    if (wanted("echo")) {
        echoWall.clear();
        echoCpu.clear();
        compareCpu.clear();
    }
    for (int r = 0; wanted("echo") && r < repeats; ++r) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuSeconds();
        const auto summary = AudioWindowMatcher::computeSummary(micPath, sysPath, 0.25f, 0.1f);
        echoCpu.push_back(threadCpuSeconds() - cpuBefore);
        echoWall.push_back(timer.nsecsElapsed() / 1e9);
        dropped = int(summary.dropWindows.size());
        const double compareBefore = threadCpuSeconds();
        AudioWindowMatcher::compareSignals(mic, system, 0.25f, 0.1f);
        compareCpu.push_back(threadCpuSeconds() - compareBefore);
    }

    const QString commit = QString::fromStdString(bench::gitCommit());
    std::printf("## Media benchmarks (commit %s, %d hardware threads%s)\n\n", qPrintable(commit),
                QThread::idealThreadCount(), quick ? ", quick run" : "");
    std::printf("| Figure | Ours | Reference | Ratio ours/ref | Goal |\n|---|---|---|---|---|\n");
    std::printf("| HEVC encode, CPU ms per 1920×1080 frame (%d frames of changing text, median of %d) | %s | "
                "%s (ffmpeg CLI) | %s | ≤ 1.0 |\n",
                encodeFrames, repeats, qPrintable(number(hevc.oursMsPerFrame)),
                qPrintable(number(hevc.ffmpegMsPerFrame)),
                qPrintable(number(hevc.oursMsPerFrame / hevc.ffmpegMsPerFrame, 2)));
    std::printf("| H.264 encode, CPU ms per 1920×1080 frame | %s | %s (ffmpeg CLI) | %s | ≤ 1.0 |\n",
                qPrintable(number(h264.oursMsPerFrame)), qPrintable(number(h264.ffmpegMsPerFrame)),
                qPrintable(number(h264.oursMsPerFrame / h264.ffmpegMsPerFrame, 2)));
    std::printf(
        "| Frame at time (hover preview: new reader, exact frame, fit 800×450), 2-min 1 fps HEVC chunk: "
        "median / worst ms over 100 random times | %s / %s | | | ≤ 40 / ≤ 80 |\n",
        qPrintable(number(hover.medianMs)), qPrintable(number(hover.worstMs)));
    std::printf("| Frame at time, one reader kept across requests: median / worst ms | %s / %s | | | |\n",
                qPrintable(number(kept.medianMs)), qPrintable(number(kept.worstMs)));
    std::printf("| Echo check, 2-min mic/system pair, one core: s (decode + compare; %d of 120 windows "
                "dropped) | %s | | | ≤ 1 |\n",
                dropped, qPrintable(number(median(echoCpu), 3)));
    std::printf("| Echo check, compare only: CPU s | %s | | | |\n",
                qPrintable(number(median(compareCpu), 3)));
    std::printf("| Echo check, wall s | %s | | | |\n", qPrintable(number(median(echoWall), 3)));
    return 0;
}
