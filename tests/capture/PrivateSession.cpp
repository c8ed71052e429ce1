#include "PrivateSession.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <cmath>
#include <stdexcept>

namespace quelton::test {

namespace {

void waitFor(const std::function<bool()> &ready, const char *what)
{
    for (int i = 0; i < 100; ++i) {
        if (ready())
            return;
        QThread::msleep(50);
    }
    throw std::runtime_error(std::string("private session: ") + what + " did not start");
}

void stop(std::unique_ptr<QProcess> &process)
{
    if (process && process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(2000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    process.reset();
}

} // namespace

PrivateXServer::PrivateXServer(bool withWindowManager) : m_previousDisplay(qgetenv("DISPLAY"))
{
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::SeparateChannels);
    // -displayfd 1: the server writes its display number to standard output.
    m_server->start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1280x720x24"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-noreset")});
    waitFor([&] { return m_server->waitForReadyRead(50) || m_server->canReadLine(); }, "Xvfb");
    m_display = ":" + m_server->readLine().trimmed();
    qputenv("DISPLAY", m_display);
    // -noreset: without it the server resets whenever its last client leaves
    // and refuses connections meanwhile. Wait until a client gets through.
    waitFor(
        [] {
            QProcess probe;
            probe.start(QStringLiteral("xdpyinfo"), {});
            probe.waitForFinished();
            return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
        },
        "Xvfb connection");
    if (withWindowManager) {
        m_windowManager = std::make_unique<QProcess>();
        m_windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        waitFor(
            [] {
                QProcess xprop;
                xprop.start(QStringLiteral("xprop"),
                            {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                xprop.waitForFinished();
                return xprop.readAllStandardOutput().contains("window id");
            },
            "openbox");
    }
}

PrivateXServer::~PrivateXServer()
{
    stop(m_windowManager);
    stop(m_server);
    qputenv("DISPLAY", m_previousDisplay);
}

void PrivateXServer::kill()
{
    stop(m_windowManager);
    if (m_server) {
        m_server->kill();
        m_server->waitForFinished(2000);
    }
}

PrivatePulse::PrivatePulse() : m_previousServer(qgetenv("PULSE_SERVER"))
{
    const QString socket = m_dir.path() + QStringLiteral("/native");
    QDir().mkpath(m_dir.path() + QStringLiteral("/run"));
    QFile::setPermissions(m_dir.path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    // Not on the session bus, where the shared server already owns its name.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral("pulseaudio"),
                     {QStringLiteral("--daemonize=no"), QStringLiteral("-n"),
                      QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                      QStringLiteral("--log-target=stderr"),
                      QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket,
                      QStringLiteral("--load=module-null-sink sink_name=sysout rate=48000 "
                                     "sink_properties=device.description=SystemOutput"),
                      QStringLiteral("--load=module-null-sink sink_name=micfeed rate=48000 "
                                     "sink_properties=device.description=MicFeed"),
                      QStringLiteral("--load=module-remap-source master=micfeed.monitor source_name=vmic "
                                     "source_properties=device.description=VirtualMic")});
    m_server = QStringLiteral("unix:") + socket;
    qputenv("PULSE_SERVER", m_server.toUtf8());
    try {
        waitFor([&] { return pactl({QStringLiteral("info")}).contains(QLatin1String("Server Name")); },
                "pulseaudio");
    } catch (...) {
        qWarning("pulseaudio: %s", m_process->readAll().constData());
        throw;
    }
    pactl({QStringLiteral("set-default-sink"), QStringLiteral("sysout")});
    pactl({QStringLiteral("set-default-source"), QStringLiteral("vmic")});
}

PrivatePulse::~PrivatePulse()
{
    stop(m_process);
    qputenv("PULSE_SERVER", m_previousServer);
}

QString PrivatePulse::pactl(const QStringList &arguments) const
{
    QProcess process;
    process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), m_server} + arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

PrivateBus::PrivateBus()
{
    m_address = QStringLiteral("unix:path=") + m_dir.path() + QStringLiteral("/bus");
    m_process = std::make_unique<QProcess>();
    m_process->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--address=") + m_address});
    waitFor([&] { return QFile::exists(m_dir.path() + QStringLiteral("/bus")); }, "dbus-daemon");
}

PrivateBus::~PrivateBus()
{
    stop(m_process);
}

void usePrivateSoundServer()
{
    static std::unique_ptr<PrivatePulse> server;
    if (!server) {
        server = std::make_unique<PrivatePulse>();
        qAddPostRoutine([] { server.reset(); });
    }
}

QString makeTone(const QString &folder, int frequencyHz, double seconds)
{
    const QString path = folder + QStringLiteral("/tone_%1.wav").arg(frequencyHz);
    QProcess::execute(QStringLiteral("sox"),
                      {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                       QStringLiteral("-c"), QStringLiteral("2"), path, QStringLiteral("synth"),
                       QString::number(seconds), QStringLiteral("sine"), QString::number(frequencyHz),
                       QStringLiteral("vol"), QStringLiteral("0.5")});
    return path;
}

double toneShare(const std::vector<float> &samples, int sampleRate, double frequencyHz)
{
    const size_t frames = samples.size() / 2;
    if (frames == 0)
        return 0.0;
    const double omega = 2.0 * M_PI * frequencyHz / sampleRate;
    const double coefficient = 2.0 * std::cos(omega);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double x = samples[2 * i];
        energy += x * x;
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // A pure tone of amplitude A over N samples: power = (A*N/2)^2, energy = A^2*N/2.
    return energy > 0 ? power / (energy * double(frames) / 2.0) : 0.0;
}

double toneSeconds(const std::vector<float> &samples, int sampleRate, double frequencyHz)
{
    const size_t blockFrames = size_t(sampleRate) / 10;
    const size_t frames = samples.size() / 2;
    int dominated = 0;
    for (size_t start = 0; start + blockFrames <= frames; start += blockFrames) {
        const std::vector<float> block(samples.begin() + 2 * start,
                                       samples.begin() + 2 * (start + blockFrames));
        if (toneShare(block, sampleRate, frequencyHz) > 0.5)
            ++dominated;
    }
    return dominated * 0.1;
}

} // namespace quelton::test
