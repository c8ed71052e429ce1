#include "app/ScreenHighlighter.h"

#include "core/Clock.h"
#include "platform/x11/RandrDisplays.h"
#include "store/DebugLog.h"

#include <QPainter>
#include <QPropertyAnimation>
#include <QRegion>
#include <QWidget>

#include <chrono>

namespace quelton {

namespace {

// The border window: painted red, shaped to a 10 px ring so the inside is
// not part of the window at all (no compositor needed for transparency).
class FrameWindow : public QWidget
{
public:
    explicit FrameWindow(const QRect &geometry)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                               Qt::WindowDoesNotAcceptFocus)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("ScreenHighlightFrame"));
        setGeometry(geometry);
        const QRect local(QPoint(0, 0), geometry.size());
        const int b = ScreenHighlighter::BorderWidth;
        setMask(QRegion(local).subtracted(QRegion(local.adjusted(b, b, -b, -b))));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(255, 59, 48)); // the system red
    }
};

std::optional<ScreenHighlighter::Display> randrLookup(quint32 id)
{
    try {
        const x11::XcbConnection connection;
        if (const auto output = x11::RandrDisplays::find(connection, id))
            return ScreenHighlighter::Display{output->name, output->geometry};
    } catch (const x11::X11Error &) {
        // no X display: nothing to highlight
    }
    return std::nullopt;
}

} // namespace

ScreenHighlighter *ScreenHighlighter::shared()
{
    static ScreenHighlighter *instance = new ScreenHighlighter(); // lives as long as the process
    return instance;
}

ScreenHighlighter::ScreenHighlighter(DisplayLookup lookup, QObject *parent)
    : QObject(parent), m_lookup(lookup ? std::move(lookup) : DisplayLookup(randrLookup))
{}

ScreenHighlighter::~ScreenHighlighter()
{
    removeHighlight();
}

void ScreenHighlighter::highlight(const QString &displayID)
{
    bool ok = false;
    const qulonglong number = displayID.toULongLong(&ok, 10);
    std::optional<Display> display;
    if (ok && number <= 0xffffffffULL && !displayID.startsWith(QLatin1Char('+')))
        display = m_lookup(quint32(number));
    if (!display) {
        printLine(QStringLiteral("Could not find NSScreen for ID: ") + displayID);
        return;
    }

    removeHighlight();
    printLine(QStringLiteral("Highlighting screen: %1 (ID: %2)").arg(display->name, displayID));
    auto *window = new FrameWindow(display->geometry);
    window->show();
    window->raise();
    m_highlightWindow = window;

    m_fadeTimer = Clock::current().createTimer();
    QPointer<ScreenHighlighter> self(this);
    connect(m_fadeTimer.get(), &ClockTimer::timeout, this, [self] {
        if (self)
            QMetaObject::invokeMethod(self.data(), &ScreenHighlighter::fadeOutHighlight,
                                      Qt::QueuedConnection);
    });
    m_fadeTimer->start(std::chrono::seconds(5), false);
}

void ScreenHighlighter::fadeOutHighlight()
{
    if (!m_highlightWindow)
        return;
    QPointer<QWidget> fading = m_highlightWindow;
    auto *animation = new QPropertyAnimation(fading.data(), "windowOpacity", fading.data());
    animation->setDuration(1000);
    animation->setStartValue(fading->windowOpacity());
    animation->setEndValue(0.0);
    // Only the frame that faded goes away: a newer frame shown meanwhile
    // keeps its own five seconds.
    connect(animation, &QPropertyAnimation::finished, this, [this, fading] {
        QMetaObject::invokeMethod(
            this,
            [this, fading] {
                if (fading && fading == m_highlightWindow)
                    removeHighlight();
            },
            Qt::QueuedConnection);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ScreenHighlighter::removeHighlight()
{
    if (m_fadeTimer) {
        m_fadeTimer->stop();
        m_fadeTimer.reset();
    }
    if (m_highlightWindow) {
        m_highlightWindow->close(); // deletes itself
        m_highlightWindow.clear();
    }
}

} // namespace quelton
