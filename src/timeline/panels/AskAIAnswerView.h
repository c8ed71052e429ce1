#pragma once

#include "index/SearchResult.h"
#include "timeline/panels/ThumbnailState.h"

#include <QList>
#include <QWidget>

class QScrollArea;
class QTextBrowser;
class QVBoxLayout;

namespace quelton {

// The Ask AI answer area: "Thinking…" or the answer as plain text, whose
// bracketed citation numbers become links once the answer is complete, and
// one numbered row per cited moment. A link scrolls to its row; a row opens
// its moment. No link ever leaves the app.
class AskAIAnswerView : public QWidget
{
    Q_OBJECT
public:
    AskAIAnswerView(ThumbnailLoader loadThumbnail, QWidget *parent = nullptr);

    void setAnswer(const QString &answer, bool isGenerating, const QList<SearchResult> &citations);
    // What a click on a link did: true when it was one of ours.
    bool openCitationLink(const QString &url);
    QTextBrowser *answerText() const { return m_text; }
    QWidget *citationRow(qint64 number) const;

signals:
    void resultClicked(const quelton::SearchResult &result);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitTextHeight();

    ThumbnailLoader m_loadThumbnail;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QTextBrowser *m_text;
    QWidget *m_citations;
    QVBoxLayout *m_citationLayout;
    QList<SearchResult> m_shownCitations;
};

} // namespace quelton
