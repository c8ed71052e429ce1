#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace quelton {

// The frameless, see-through window above other windows that hosts the
// timeline (full mode, the whole screen) or its search panel alone
// (search-only mode, a 700 × 700 square). It never closes itself: Escape
// and, in search-only mode, losing the focus more than 0.4 s after gaining
// it call `onClose`. Escape first goes to the content (which closes an open
// calendar or panel before the window goes).
class TimelineOverlayWindow : public QWidget
{
    Q_OBJECT
public:
    // `frame` empty: the screen's whole frame.
    TimelineOverlayWindow(const QRect &frame, bool searchOnly, std::function<void()> onClose);

    bool isSearchOnly() const { return m_searchOnly; }
    void setSearchOnly(bool searchOnly) { m_searchOnly = searchOnly; }
    // Replaces the content (the window takes ownership).
    void setContent(QWidget *content);
    QWidget *content() const { return m_content.data(); }
    // Asked first on Escape; true when the content used the key.
    void setEscapeHandler(std::function<bool()> handler) { m_escapeHandler = std::move(handler); }

    // Losing the focus in search-only mode: closes unless within 0.4 s of
    // gaining it (the grace for the window manager settling). Public for tests.
    void handleFocusLost();
    void handleFocusGained();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool m_searchOnly;
    std::function<void()> m_onClose;
    std::function<bool()> m_escapeHandler;
    std::optional<QDateTime> m_becameKeyAt;
    QPointer<QWidget> m_content;
};

} // namespace quelton
