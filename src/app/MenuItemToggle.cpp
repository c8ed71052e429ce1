#include "app/MenuItemToggle.h"

#include "app/BusyIndicator.h"
#include "recording/RecordingManager.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quelton {

MenuItemToggle::MenuItemToggle(RecordingManager *engine, ToggleType type, const QString &title,
                               const QString &keyEquivalent, std::function<void(bool)> onToggle, QWidget *parent)
    : QWidget(parent),
      m_engine(engine),
      m_type(type),
      m_title(title),
      m_keyEquivalent(keyEquivalent),
      m_onToggle(std::move(onToggle)),
      m_spinner(new BusyIndicator(16, palette().color(QPalette::Text), this))
{
    setObjectName(type == ToggleType::Screen ? QStringLiteral("screenToggle") : QStringLiteral("audioToggle"));
    setFixedSize(220, 26);
    setMouseTracking(true);
    setAccessibleName(title);
    auto redraw = [this] {
        m_spinner->setVisible(isStarting());
        update();
    };
    if (m_engine) {
        for (auto signal : {&RecordingManager::isRecordingChanged, &RecordingManager::isRecordingAudioChanged,
                            &RecordingManager::isStartingRecordingChanged,
                            &RecordingManager::isStartingAudioRecordingChanged})
            connect(m_engine, signal, this, redraw);
    }
    m_spinner->move(width() - 12 - 30 - 8 - 16 - 4 + 4, (height() - 16) / 2);
    redraw();
}

bool MenuItemToggle::isOn() const
{
    if (!m_engine)
        return false;
    return m_type == ToggleType::Screen ? m_engine->isRecording() : m_engine->isRecordingAudio();
}

bool MenuItemToggle::isStarting() const
{
    if (!m_engine)
        return false;
    return m_type == ToggleType::Screen ? m_engine->isStartingRecording() : m_engine->isStartingAudioRecording();
}

void MenuItemToggle::handleTap()
{
    if (isStarting())
        return;
    if (m_onToggle)
        m_onToggle(!isOn());
}

void MenuItemToggle::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        handleTap();
}

void MenuItemToggle::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void MenuItemToggle::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

void MenuItemToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered)
        painter.fillRect(rect(), palette().color(QPalette::Highlight).lighter(170));
    const bool starting = isStarting();
    const bool on = isOn();

    painter.setOpacity(starting ? 0.6 : 1.0);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRect(12, 0, width() - 24, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);

    // The switch: 30 × 17, rounded 9, knob inset 1.5 and shifted ±6.5.
    const QRectF track(width() - 12 - 30, (height() - 17) / 2.0, 30, 17);
    if (!starting && !m_keyEquivalent.isEmpty()) {
        QFont caption = font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        painter.setFont(caption);
        painter.setOpacity(1.0);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(QRectF(0, 0, track.left() - 8, height()), Qt::AlignRight | Qt::AlignVCenter, m_keyEquivalent);
    }
    painter.setOpacity(starting ? 0.5 : 1.0);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, 9, 9);
    painter.fillPath(trackPath, on ? palette().color(QPalette::Highlight) : QColor(128, 128, 128, 89));
    const qreal knob = 17 - 3;
    const QPointF centre = track.center() + QPointF(on ? 6.5 : -6.5, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, knob / 2, knob / 2);
}

} // namespace quelton
