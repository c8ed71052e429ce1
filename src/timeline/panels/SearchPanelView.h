#pragma once

#include "timeline/panels/AskAIAnswerView.h"
#include "timeline/panels/SearchPanelModel.h"
#include "timeline/panels/ThumbnailState.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quelton {

// The floating search and Ask AI card: the title band (drag to move), the
// input row, the mode switch, and under them the filter chips with the hits
// or the Ask AI answer. Draws its SearchPanelModel and forwards input.
class SearchPanelView : public QWidget
{
    Q_OBJECT
public:
    SearchPanelView(SearchPanelModel *model, ThumbnailLoader loadThumbnail, QWidget *parent = nullptr);

    SearchPanelModel *model() const { return m_model; }
    QLineEdit *input() const { return m_input; }
    AskAIAnswerView *answerView() const { return m_answer.data(); }
    // Mirrors the owner's text (when the owner changed it).
    void setSearchText(const QString &text);

signals:
    void resultClicked(const quelton::SearchResult &result);
    void closeRequested();
    void openSettingsRequested();
    void modeRequested(quelton::SearchMode mode);
    // The title band was dragged to a new offset.
    void offsetChanged(const QSizeF &offset);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void refreshContent();
    QWidget *makeSearchContent();
    QWidget *makeAskAIContent();

    SearchPanelModel *m_model;
    ThumbnailLoader m_loadThumbnail;
    QLabel *m_title;
    QLabel *m_icon;
    QLineEdit *m_input;
    QPushButton *m_clear;
    QPushButton *m_searchMode;
    QPushButton *m_askMode;
    QWidget *m_divider;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_layout;
    QPointer<AskAIAnswerView> m_answer;
    QPointF m_dragStart;
    QSizeF m_dragStartOffset;
    bool m_dragging = false;
    // What the content area was built for, so a change of the answer does
    // not rebuild the rows.
    QString m_builtKey;
};

} // namespace quelton
