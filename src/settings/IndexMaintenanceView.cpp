#include "settings/IndexMaintenanceView.h"

#include "settings/IndexMaintenanceViewModel.h"
#include "settings/SettingsSection.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelton {

namespace {

using Script = IndexMaintenanceViewModel::Script;

QProgressBar *bar(double value, QWidget *parent)
{
    auto *progress = new QProgressBar(parent);
    progress->setRange(0, 1000);
    progress->setValue(int(std::clamp(value, 0.0, 1.0) * 1000));
    progress->setTextVisible(false);
    return progress;
}

} // namespace

IndexMaintenanceView::IndexMaintenanceView(IndexMaintenanceViewModel *model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_assets = new SettingsSection(QStringLiteral("Search & AI"), this);
    m_advanced = new SettingsSection(QStringLiteral("Advanced"), this);
    m_advanced->setFooter(QStringLiteral(
        "Re-runs transcription and diarization on all existing audio recordings using current settings. This "
        "may "
        "take a while. Search embeddings power meaning-based search and apply to audio only. OCR re-index "
        "re-scans every video chunk for on-screen text — screen text is matched by exact words only, no "
        "embeddings."));
    layout->addWidget(m_assets);
    layout->addWidget(m_advanced);
    connect(m_model, &IndexMaintenanceViewModel::changed, this, &IndexMaintenanceView::refresh);
    refresh();
}

void IndexMaintenanceView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->sectionShown();
}

void IndexMaintenanceView::refresh()
{
    refreshAssets();
    refreshAdvanced();
}

void IndexMaintenanceView::refreshAssets()
{
    m_assets->clearRows();
    m_assets->addRow(
        makeSecondaryLabel(QStringLiteral("Semantic search requires language models. If the status "
                                          "below is 'Missing', please download them."),
                           m_assets, true));
    for (Script script : {Script::Cyrillic, Script::Latin}) {
        const IndexMaintenanceViewModel::AssetRow asset = m_model->assetRow(script);
        auto *row = new QHBoxLayout;
        row->addWidget(makePlainLabel(asset.title, m_assets), 1);
        QLabel *badge = makePlainLabel(asset.statusText, m_assets);
        badge->setObjectName(script == Script::Cyrillic ? QStringLiteral("russianAssetStatus")
                                                        : QStringLiteral("englishAssetStatus"));
        badge->setWordWrap(false);
        badge->setStyleSheet(
            QStringLiteral("color: %1; border: 1px solid %1; border-radius: 4px; padding: 2px 6px; "
                           "font-weight: bold; font-size: 10px;")
                .arg(asset.color));
        row->addWidget(badge);
        if (asset.showsDownload) {
            auto *download = new QPushButton(QStringLiteral("Download"), m_assets);
            download->setObjectName(badge->objectName() + QStringLiteral("Download"));
            connect(download, &QPushButton::clicked, m_model,
                    [this, script] { m_model->requestAssets(script); });
            row->addWidget(download);
        }
        m_assets->addRowLayout(row);
    }
}

void IndexMaintenanceView::refreshAdvanced()
{
    m_advanced->clearRows();
    if (m_model->isReindexing()) {
        m_advanced->addRow(makePlainLabel(QStringLiteral("Re-indexing Transcripts..."), m_advanced));
        m_advanced->addRow(bar(m_model->reindexingProgress(), m_advanced));
        m_advanced->addRow(makeSecondaryLabel(m_model->reindexingPercentText(), m_advanced, true));
        return;
    }
    auto *reindex = new QPushButton(QStringLiteral("Re-index All Audio"), m_advanced);
    reindex->setObjectName(QStringLiteral("reindexAllAudio"));
    reindex->setEnabled(m_model->canStartAudioJobs());
    connect(reindex, &QPushButton::clicked, this, [this] {
        askToConfirm(this, QStringLiteral("Re-index All Audio?"),
                     IndexMaintenanceViewModel::reindexConfirmationMessage(), QStringLiteral("Re-index"),
                     [model = QPointer<IndexMaintenanceViewModel>(m_model)] {
                         if (model)
                             model->reindexAllAudio();
                     });
    });
    m_advanced->addRow(reindex);
    if (!m_model->reindexFailure().isEmpty()) {
        QLabel *failure = makePlainLabel(m_model->reindexFailure(), m_advanced);
        failure->setObjectName(QStringLiteral("reindexFailure"));
        failure->setStyleSheet(QStringLiteral("color: #ff3b30;"));
        m_advanced->addRow(failure);
    }
    if (m_model->isCatchingUp()) {
        m_advanced->addRow(
            makeSecondaryLabel(QStringLiteral("Recovering missing transcripts…"), m_advanced, true));
        auto *catchup = new QProgressBar(m_advanced);
        catchup->setRange(0, m_model->catchupBarTotal());
        catchup->setValue(std::min(m_model->catchupProcessed(), m_model->catchupBarTotal()));
        catchup->setTextVisible(false);
        m_advanced->addRow(catchup);
        m_advanced->addRow(makeSecondaryLabel(m_model->catchupCountsText(), m_advanced, true));
    }
    addIndexBlock(true);
    auto *line = new QFrame(m_advanced);
    line->setFrameShape(QFrame::HLine);
    m_advanced->addRow(line);
    addIndexBlock(false);
}

void IndexMaintenanceView::addIndexBlock(bool embeddings)
{
    const IndexMaintenanceViewModel::IndexBlock block =
        embeddings ? m_model->embeddingBlock() : m_model->screenTextBlock();
    const QString key = embeddings ? QStringLiteral("embedding") : QStringLiteral("screenText");
    if (block.isIndexing) {
        m_advanced->addRow(makePlainLabel(embeddings
                                              ? QStringLiteral("Indexing search embeddings (audio only)…")
                                              : QStringLiteral("Indexing screen text (OCR)…"),
                                          m_advanced));
        m_advanced->addRow(bar(block.progress, m_advanced));
        auto *row = new QHBoxLayout;
        row->addWidget(makeSecondaryLabel(block.countsText(), m_advanced, true), 1);
        auto *stop = new QPushButton(QStringLiteral("Stop"), m_advanced);
        stop->setObjectName(key + QStringLiteral("Stop"));
        connect(stop, &QPushButton::clicked, m_model,
                [this, embeddings] { embeddings ? m_model->stopEmbedding() : m_model->stopScreenText(); });
        row->addWidget(stop);
        m_advanced->addRowLayout(row);
        return;
    }
    const bool enabled = embeddings ? m_model->canStartAudioJobs() : true;
    if (block.remaining() >= 1) {
        auto *resume =
            new QPushButton(embeddings ? IndexMaintenanceViewModel::resumeEmbeddingText(block.remaining())
                                       : IndexMaintenanceViewModel::resumeScreenTextText(block.remaining()),
                            m_advanced);
        resume->setObjectName(key + QStringLiteral("Resume"));
        resume->setEnabled(enabled);
        connect(resume, &QPushButton::clicked, m_model, [this, embeddings] {
            embeddings ? m_model->resumeEmbedding() : m_model->resumeScreenText();
        });
        m_advanced->addRow(resume);
    }
    auto *full = new QPushButton(embeddings ? QStringLiteral("Full Re-index Search Embeddings (Audio Only)")
                                            : QStringLiteral("Full Re-index Screen Text (OCR)"),
                                 m_advanced);
    full->setObjectName(key + QStringLiteral("FullReindex"));
    full->setEnabled(enabled);
    if (embeddings) {
        connect(full, &QPushButton::clicked, m_model, &IndexMaintenanceViewModel::fullReindexEmbedding);
    } else {
        connect(full, &QPushButton::clicked, this, [this] {
            askToConfirm(this, QStringLiteral("Re-index Screen Text?"),
                         IndexMaintenanceViewModel::screenTextReindexConfirmationMessage(),
                         QStringLiteral("Re-index"), [model = QPointer<IndexMaintenanceViewModel>(m_model)] {
                             if (model)
                                 model->fullReindexScreenText();
                         });
        });
    }
    m_advanced->addRow(full);
}

} // namespace quelton
