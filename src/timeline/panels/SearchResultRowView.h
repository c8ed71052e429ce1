#pragma once

#include "timeline/panels/ThumbnailState.h"

#include <QWidget>

namespace quelton {

// One search hit: its thumbnail, an excerpt around the searched words, its
// time, a badge naming source and kind, and for hits by meaning the
// similarity. A click opens the hit; hovering highlights the row.
class SearchResultRowView : public QWidget
{
    Q_OBJECT
public:
    SearchResultRowView(const SearchResult &result, const QString &query, ThumbnailLoader loadThumbnail,
                        QWidget *parent = nullptr);

    const SearchResult &result() const { return m_result; }
    const ThumbnailState &thumbnail() const { return m_thumbnail; }
    QString headline() const { return m_headline; }

signals:
    void clicked(const quelton::SearchResult &result);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> loadThumbnail();

    SearchResult m_result;
    QString m_headline;
    QString m_timeLabel;
    ThumbnailLoader m_loadThumbnail;
    ThumbnailState m_thumbnail;
    bool m_hovered = false;
    bool m_loadStarted = false;
};

} // namespace quelton
