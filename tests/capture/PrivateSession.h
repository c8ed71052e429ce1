#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace quelton::test {

// Private servers for one test binary, so capture tests see only what they
// themselves draw, play and send, even while other tests run in parallel in
// the shared test session. Each sets its environment variable for this
// process (and the children it starts) and restores it when it goes away.

// An Xvfb of its own (1280x720), optionally with openbox.
class PrivateXServer
{
public:
    explicit PrivateXServer(bool withWindowManager);
    ~PrivateXServer();
    QByteArray display() const { return m_display; }
    // Ends the server at once (to test a lost display).
    void kill();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_windowManager;
    QByteArray m_display;
    QByteArray m_previousDisplay;
};

// A PulseAudio server of its own with null sinks "sysout" (default) and
// "micfeed", and the remap source "vmic" of micfeed's monitor (default
// source), like the shared session.
class PrivatePulse
{
public:
    PrivatePulse();
    ~PrivatePulse();
    QString server() const { return m_server; }
    // Runs pactl against this server; returns its standard output.
    QString pactl(const QStringList &arguments) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_server;
    QByteArray m_previousServer;
};

// Starts one PrivatePulse for the whole test binary (kept until the
// application quits): Qt's audio layer stays connected to the first server it
// met, so a binary that plays through Qt cannot switch servers between tests.
void usePrivateSoundServer();

// A dbus-daemon of its own, for a bus that stands in for the system bus.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_address;
};

// Writes a WAV file of a sine tone (sox), 48 kHz stereo.
QString makeTone(const QString &folder, int frequencyHz, double seconds);

// Relative power of `frequencyHz` in interleaved stereo float samples
// (Goertzel on the left channel, normalised by the signal's energy): close to
// 1 for a pure tone of that frequency, close to 0 when it is absent.
double toneShare(const std::vector<float> &interleavedStereo, int sampleRate, double frequencyHz);

// Seconds of the signal in which `frequencyHz` dominates, judged block by
// block (0.1 s), so gaps and phase jumps between buffers do not hide a tone.
double toneSeconds(const std::vector<float> &interleavedStereo, int sampleRate, double frequencyHz);

} // namespace quelton::test
