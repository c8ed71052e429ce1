#pragma once

#include "CaptureError.h"
#include "ScreenCapture.h"
#include "ScreenCaptureDelegate.h"
#include "store/DisplayInfo.h"
#include "store/RecordingSettings.h"

#include <QObject>
#include <QSize>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quelton {

// Captures the screen image of one display (a RandR output) and hands every
// frame to its delegate. One service captures once: the owner makes a new one
// for every capture and drops it afterwards.
//
// How: a capture thread wakes at absolute deadlines, 1/frameRate apart. At
// each deadline it checks XDamage and the cursor; if nothing was drawn and the
// cursor neither moved nor changed since the last picture, the frame is
// reported as idle (no picture). Otherwise it grabs the display through
// MIT-SHM, draws the XFixes cursor in and, when the display is larger than
// the maximum resolution, scales it to `scaledCaptureSize` with libswscale.
// A deadline that passed while the thread was busy is skipped and counted,
// never caught up in a burst. Pictures travel without a copy: a frame holds
// its shared-memory segment (or scaled buffer) until the delegate drops it;
// when all of them are held the frame is dropped and counted.
//
// Threads: construct, start, stop and destroy on the GUI thread.
// setDelegate on the GUI thread; it waits for a delegate call in progress, so
// after it returns the previous delegate is never called again (this is how
// the service holds its delegate weakly: the owner clears it, or stops the
// capture, before it goes away). handleScreenSampleBuffer runs on the capture
// thread; handleCaptureError on the GUI thread.
class ScreenCaptureService : public QObject, public ScreenCapture
{
    Q_OBJECT
public:
    ScreenCaptureService(const DisplayInfo &displayInfo, const RecordingSettings &settings,
                         QObject *parent = nullptr);
    ~ScreenCaptureService() override;

    void setDelegate(ScreenCaptureDelegate *delegate) override;

    // Opens the display and starts the capture thread. Throws CaptureError:
    // waylandSession, displayUnavailable, displayNotFound.
    void startCapture() override;
    // Stops the capture thread and waits for it. Never fails; safe to call on
    // a service that never started.
    void stopCapture() override;

    const DisplayInfo &displayInfo() const { return m_displayInfo; }
    // The size of the delivered pictures.
    QSize captureSize() const { return m_captureSize; }
    bool isCapturing() const { return m_thread.joinable(); }

    // Counters, readable from any thread.
    int64_t framesDelivered() const { return m_framesDelivered.load(); }
    int64_t idleFrames() const { return m_idleFrames.load(); }
    int64_t lateFrames() const { return m_lateFrames.load(); }
    int64_t droppedFrames() const { return m_droppedFrames.load(); }

private:
    class Capture;
    void deliver(const ScreenSampleBuffer &buffer);
    void reportError(const CaptureError &error);

    const DisplayInfo m_displayInfo;
    const RecordingSettings m_settings;
    QSize m_captureSize;

    std::mutex m_delegateMutex; // guards m_delegate; held while it is called
    ScreenCaptureDelegate *m_delegate = nullptr;

    std::unique_ptr<Capture> m_capture;
    std::thread m_thread;
    std::atomic<int64_t> m_framesDelivered{0};
    std::atomic<int64_t> m_idleFrames{0};
    std::atomic<int64_t> m_lateFrames{0};
    std::atomic<int64_t> m_droppedFrames{0};
};

} // namespace quelton
