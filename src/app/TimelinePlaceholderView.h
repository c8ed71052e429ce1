#pragma once

#include <QWidget>

namespace quelton {

// What the full timeline window shows until the timeline view is part of
// the build: a dark backdrop that says plainly that replay is not available
// yet (search works in the search-only window).
class TimelinePlaceholderView : public QWidget
{
    Q_OBJECT
public:
    explicit TimelinePlaceholderView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quelton
