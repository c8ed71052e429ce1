#pragma once

#include <QWidget>

#include <functional>

namespace quelton {

// Stands where the timeline window goes until the timeline view is part of
// the build: a window of the right size and behaviour (full screen, or the
// 700 × 700 search-only square; Escape closes it, and so does losing focus
// in search-only mode) that says plainly that the timeline and search are
// not available yet.
class TimelinePlaceholderWindow : public QWidget
{
    Q_OBJECT
public:
    TimelinePlaceholderWindow(const QRect &frame, bool searchOnly, std::function<void()> onClose);

    bool isSearchOnly() const { return m_searchOnly; }
    void setSearchOnly(bool searchOnly);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_searchOnly;
    std::function<void()> m_onClose;
};

} // namespace quelton
