#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace quelton {

class ClockTimer;

// Shows which physical display a choice refers to: a red frame, 10 px wide,
// along the edges of that whole display for 5 s, then a 1 s fade-out. The
// frame is shaped to its border, stays above every window and lets every
// click through.
//
// Threads: the GUI thread only.
class ScreenHighlighter : public QObject
{
    Q_OBJECT
public:
    struct Display
    {
        QString name;
        QRect geometry; // on the X root window
    };
    // Finds a display by its id (the RandR output id in decimal).
    using DisplayLookup = std::function<std::optional<Display>(quint32 id)>;

    static ScreenHighlighter *shared();
    explicit ScreenHighlighter(DisplayLookup lookup = {}, QObject *parent = nullptr);
    ~ScreenHighlighter() override;

    void highlight(const QString &displayID);
    void fadeOutHighlight();
    void removeHighlight();

    // The frame currently shown or fading (tests).
    QWidget *highlightWindow() const { return m_highlightWindow.data(); }

    static constexpr int BorderWidth = 10;

private:
    QPointer<QWidget> m_highlightWindow;
    std::unique_ptr<ClockTimer> m_fadeTimer;
    DisplayLookup m_lookup;
};

} // namespace quelton
