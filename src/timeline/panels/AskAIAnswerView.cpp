#include "timeline/panels/AskAIAnswerView.h"

#include "timeline/panels/CitationLinks.h"
#include "timeline/panels/SearchResultRowView.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>

#include <QVBoxLayout>
#include <cmath>

namespace quelton {

namespace {

// The answer as HTML in which every character of the model's text is
// escaped: the only markup is the app's own citation links.
QString answerHtml(const QString &answer, bool isGenerating, qsizetype citationCount)
{
    QString html = QStringLiteral("<div style=\"white-space: pre-wrap;\">");
    for (const citationlinks::Piece &piece : citationlinks::pieces(answer, isGenerating, citationCount)) {
        const QString text = piece.text.toHtmlEscaped();
        if (piece.number)
            html += QStringLiteral("<a href=\"%1\" style=\"color: #0a84ff; text-decoration: none;\">%2</a>")
                        .arg(citationlinks::linkFor(piece.text.mid(1, piece.text.size() - 2)).toHtmlEscaped(),
                             text);
        else
            html += text;
    }
    return html + QStringLiteral("</div>");
}

} // namespace

AskAIAnswerView::AskAIAnswerView(ThumbnailLoader loadThumbnail, QWidget *parent)
    : QWidget(parent), m_loadThumbnail(std::move(loadThumbnail))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("askAIAnswerArea"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    m_content = new QWidget(m_scroll);
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 14, 0, 14);
    content->setSpacing(16);
    m_text = new QTextBrowser(m_content);
    m_text->setObjectName(QStringLiteral("askAIAnswerText"));
    m_text->setOpenLinks(false);
    m_text->setOpenExternalLinks(false);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setStyleSheet(
        QStringLiteral("QTextBrowser { background: transparent; color: rgba(255,255,255,230); "
                       "font-size: 14px; padding: 0 18px; }"));
    content->addWidget(m_text);
    m_citations = new QWidget(m_content);
    m_citationLayout = new QVBoxLayout(m_citations);
    m_citationLayout->setContentsMargins(0, 0, 0, 0);
    m_citationLayout->setSpacing(2);
    content->addWidget(m_citations);
    content->addStretch();
    m_scroll->setWidget(m_content);
    layout->addWidget(m_scroll);
    connect(m_text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &AskAIAnswerView::fitTextHeight);
    connect(m_text, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &url) { openCitationLink(url.toString()); });
}

void AskAIAnswerView::setAnswer(const QString &answer, bool isGenerating,
                                const QList<SearchResult> &citations)
{
    if (answer.isEmpty() && isGenerating)
        m_text->setPlainText(QStringLiteral("Thinking…"));
    else
        m_text->setHtml(answerHtml(answer, isGenerating, citations.size()));
    fitTextHeight();

    if (citations == m_shownCitations)
        return;
    m_shownCitations = citations;
    for (QWidget *old : m_citations->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        m_citationLayout->removeWidget(old);
        old->deleteLater();
    }
    m_citations->setVisible(!citations.isEmpty());
    for (qsizetype i = 0; i < citations.size(); ++i) {
        auto *row = new QWidget(m_citations);
        row->setProperty("citationNumber", qint64(i + 1));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *number = new QLabel(QString::number(i + 1), row);
        number->setTextFormat(Qt::PlainText);
        number->setFixedWidth(16);
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        number->setContentsMargins(0, 14, 0, 0);
        number->setStyleSheet(
            QStringLiteral("color: rgba(255,255,255,89); font-size: 11px; font-weight: bold;"));
        auto *result = new SearchResultRowView(citations.at(i), QString(), m_loadThumbnail, row);
        connect(result, &SearchResultRowView::clicked, this, &AskAIAnswerView::resultClicked);
        line->addWidget(number, 0, Qt::AlignTop);
        line->addWidget(result, 1);
        m_citationLayout->addWidget(row);
    }
}

void AskAIAnswerView::fitTextHeight()
{
    // The text takes its whole height (the browser wraps it at its own
    // width); the area around it scrolls.
    m_text->setFixedHeight(int(std::ceil(m_text->document()->size().height())) + 4);
}

void AskAIAnswerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitTextHeight();
}

QWidget *AskAIAnswerView::citationRow(qint64 number) const
{
    for (QWidget *row : m_citations->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (row->property("citationNumber").toLongLong() == number)
            return row;
    }
    return nullptr;
}

bool AskAIAnswerView::openCitationLink(const QString &url)
{
    const std::optional<qint64> number = citationlinks::citationNumber(url);
    if (!number)
        return false;
    if (QWidget *row = citationRow(*number))
        m_scroll->verticalScrollBar()->setValue(row->mapTo(m_content, QPoint(0, 0)).y());
    return true;
}

} // namespace quelton
