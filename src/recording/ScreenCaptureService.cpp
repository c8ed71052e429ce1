#include "ScreenCaptureService.h"

#include "platform/desktop/PermissionProbes.h"
#include "platform/x11/CursorOverlay.h"
#include "platform/x11/DamageTracker.h"
#include "platform/x11/GrabScaler.h"
#include "platform/x11/RandrDisplays.h"
#include "platform/x11/ScreenGrabber.h"
#include "store/CaptureSize.h"
#include "store/DebugLog.h"

#include <QMetaObject>

#include <pthread.h>

#include <chrono>
#include <cstdio>

namespace quelton {

using std::chrono::steady_clock;

// Everything the capture thread owns. Made on the GUI thread by startCapture
// (so set-up errors are thrown there), then used only by the capture thread.
class ScreenCaptureService::Capture
{
public:
    Capture(ScreenCaptureService &service, uint32_t outputID, QSize targetSize, int frameRate)
        : m_service(service), m_outputID(outputID), m_targetSize(targetSize),
          m_interval(std::chrono::nanoseconds(1'000'000'000LL / std::max(1, frameRate)))
    {
        try {
            m_connection = std::make_shared<x11::XcbConnection>();
            const auto output = x11::RandrDisplays::find(*m_connection, outputID);
            if (!output) {
                throw CaptureError(CaptureError::Kind::displayNotFound,
                                   QStringLiteral("Display %1 is not connected").arg(outputID));
            }
            m_area = output->geometry;
            x11::RandrDisplays::selectChangeEvents(*m_connection);
            m_randrFirstEvent = x11::RandrDisplays::firstEvent(*m_connection);
            m_grabber = std::make_unique<x11::ScreenGrabber>(m_connection);
            m_cursor = std::make_unique<x11::CursorOverlay>(*m_connection);
            m_damage = std::make_unique<x11::DamageTracker>(*m_connection);
            updateScaler();
        } catch (const x11::X11Error &error) {
            throw CaptureError(CaptureError::Kind::displayUnavailable, error.text());
        }
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "quelt.screencap");
        auto deadline = steady_clock::now();
        int64_t index = 0;
        while (waitUntil(deadline)) {
            try {
                captureOne(index, deadline);
            } catch (const CaptureError &error) {
                m_service.reportError(error);
                return;
            } catch (const x11::X11Error &error) {
                m_service.reportError(CaptureError(CaptureError::Kind::displayLost, error.text()));
                return;
            }
            // Next deadline; the ones already past are skipped and counted.
            ++index;
            deadline += m_interval;
            const auto now = steady_clock::now();
            if (now > deadline + m_interval) {
                const int64_t behind = (now - deadline) / m_interval;
                m_service.m_lateFrames += behind;
                index += behind;
                deadline += m_interval * behind;
            }
        }
    }

    void requestStop()
    {
        {
            std::lock_guard lock(m_stopMutex);
            m_stopRequested = true;
        }
        m_stopCondition.notify_all();
    }

private:
    // Sleeps until `deadline`; false when a stop was requested.
    bool waitUntil(steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_stopMutex);
        m_stopCondition.wait_until(lock, deadline, [this] { return m_stopRequested; });
        return !m_stopRequested;
    }

    void readEvents()
    {
        while (auto event = m_connection->pollEvent()) {
            if (m_damage->handleEvent(event.get()))
                continue;
            if (x11::RandrDisplays::isChangeEvent(m_randrFirstEvent, *event))
                m_displayChanged = true;
        }
        m_connection->throwIfBroken();
    }

    void checkDisplay()
    {
        m_displayChanged = false;
        const auto output = x11::RandrDisplays::find(*m_connection, m_outputID);
        if (!output) {
            throw CaptureError(CaptureError::Kind::displayLost,
                               QStringLiteral("Display %1 was disconnected").arg(m_outputID));
        }
        if (output->geometry != m_area) {
            m_area = output->geometry;
            updateScaler();
            m_forceGrab = true;
        }
    }

    void updateScaler()
    {
        if (m_area.size() == m_targetSize)
            m_scaler.reset();
        else if (!m_scaler || m_scaler->source() != m_area.size())
            m_scaler = std::make_unique<x11::GrabScaler>(m_area.size(), m_targetSize);
    }

    void captureOne(int64_t index, steady_clock::time_point deadline)
    {
        readEvents();
        if (m_displayChanged)
            checkDisplay();
        const bool cursorKnown = m_cursor->refresh();
        const bool cursorChanged = cursorKnown && (m_cursor->position() != m_lastCursorPosition ||
                                                   m_cursor->serial() != m_lastCursorSerial);

        ScreenSampleBuffer buffer;
        buffer.frameIndex = index;
        buffer.presentationTime = deadline.time_since_epoch();
        if (!m_damage->isDamaged() && !cursorChanged && !m_forceGrab) {
            buffer.status = ScreenFrameStatus::idle;
            ++m_service.m_idleFrames;
            m_service.deliver(buffer);
            return;
        }
        m_damage->reset();
        auto grabbed = m_grabber->grab(m_area);
        if (!grabbed) {
            ++m_service.m_droppedFrames;
            m_forceGrab = true; // the change is still to be shown
            return;
        }
        m_forceGrab = false;
        m_lastCursorPosition = m_cursor->position();
        m_lastCursorSerial = m_cursor->serial();
        if (cursorKnown) {
            m_cursor->drawInto(grabbed->pixels, grabbed->width, grabbed->height, grabbed->bytesPerLine,
                               m_area.topLeft());
        }
        buffer.status = ScreenFrameStatus::complete;
        if (m_scaler) {
            auto scaled = m_scaler->scale(grabbed->pixels, grabbed->bytesPerLine);
            grabbed.reset(); // the segment goes back to the pool at once
            const uint8_t *pixels = scaled->data();
            buffer.image = std::make_shared<ScreenImage>(pixels, m_targetSize.width(), m_targetSize.height(),
                                                         m_targetSize.width() * 4, std::move(scaled));
        } else {
            const uint8_t *pixels = grabbed->pixels;
            const int width = grabbed->width, height = grabbed->height, bytesPerLine = grabbed->bytesPerLine;
            buffer.image =
                std::make_shared<ScreenImage>(pixels, width, height, bytesPerLine, std::move(grabbed));
        }
        buffer.presentationTime = steady_clock::now().time_since_epoch();
        m_service.deliver(buffer);
    }

    ScreenCaptureService &m_service;
    const uint32_t m_outputID;
    const QSize m_targetSize;
    const std::chrono::nanoseconds m_interval;

    std::shared_ptr<x11::XcbConnection> m_connection;
    std::unique_ptr<x11::ScreenGrabber> m_grabber;
    std::unique_ptr<x11::CursorOverlay> m_cursor;
    std::unique_ptr<x11::DamageTracker> m_damage;
    std::unique_ptr<x11::GrabScaler> m_scaler;
    QRect m_area;
    uint8_t m_randrFirstEvent = 0;
    bool m_displayChanged = false;
    bool m_forceGrab = true;
    QPoint m_lastCursorPosition;
    uint32_t m_lastCursorSerial = 0;

    std::mutex m_stopMutex; // guards m_stopRequested
    std::condition_variable m_stopCondition;
    bool m_stopRequested = false;
};

ScreenCaptureService::ScreenCaptureService(const DisplayInfo &displayInfo, const RecordingSettings &settings,
                                           QObject *parent)
    : QObject(parent), m_displayInfo(displayInfo), m_settings(settings)
{
    const QSizeF size = scaledCaptureSize(settings.maxResolutionWidth, settings.maxResolutionHeight,
                                          displayInfo.width, displayInfo.height);
    m_captureSize = QSize(int(size.width()), int(size.height()));
}

ScreenCaptureService::~ScreenCaptureService()
{
    if (m_capture) {
        m_capture->requestStop();
        m_thread.join();
    }
    printLine(QStringLiteral("⚰️ ScreenCaptureService deinit"));
}

void ScreenCaptureService::setDelegate(ScreenCaptureDelegate *delegate)
{
    std::lock_guard lock(m_delegateMutex);
    m_delegate = delegate;
}

void ScreenCaptureService::startCapture()
{
    debugLog(QStringLiteral("Starting screen capture for ") + m_displayInfo.name);
    if (desktop::PermissionProbes::isWaylandSession())
        throw CaptureError(CaptureError::Kind::waylandSession,
                           desktop::PermissionProbes::screenCapture().reason);
    if (m_capture)
        return;
    bool validID = false;
    const uint32_t outputID = m_displayInfo.id.toUInt(&validID);
    if (!validID) {
        throw CaptureError(CaptureError::Kind::displayNotFound,
                           QStringLiteral("Display %1 is not connected").arg(m_displayInfo.id));
    }
    m_capture = std::make_unique<Capture>(*this, outputID, m_captureSize, m_settings.frameRate);
    m_thread = std::thread([capture = m_capture.get()] { capture->run(); });
    debugLog(QStringLiteral("✅ Screen capture started for ") + m_displayInfo.name);
}

void ScreenCaptureService::stopCapture()
{
    if (m_capture) {
        m_capture->requestStop();
        m_thread.join();
        m_capture.reset();
    }
    debugLog(QStringLiteral("Stopped screen capture for display ") + m_displayInfo.id);
}

void ScreenCaptureService::deliver(const ScreenSampleBuffer &buffer)
{
    // Frames whose status says the display gave nothing usable never leave.
    if (buffer.status == ScreenFrameStatus::blank || buffer.status == ScreenFrameStatus::suspended ||
        buffer.status == ScreenFrameStatus::stopped)
        return;
    std::lock_guard lock(m_delegateMutex);
    if (!m_delegate)
        return;
    if (buffer.hasImage())
        ++m_framesDelivered;
    m_delegate->handleScreenSampleBuffer(buffer, CaptureOutputType::screen);
}

void ScreenCaptureService::reportError(const CaptureError &error)
{
    debugLog(QStringLiteral("Stream stopped with error: ") + error.localizedDescription());
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            std::unique_lock lock(m_delegateMutex);
            ScreenCaptureDelegate *delegate = m_delegate;
            lock.unlock(); // the GUI thread is the only one that changes it
            if (delegate)
                delegate->handleCaptureError(error, m_displayInfo.id);
        },
        Qt::QueuedConnection);
}

} // namespace quelton
