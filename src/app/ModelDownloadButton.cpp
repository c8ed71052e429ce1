#include "app/ModelDownloadButton.h"

#include "app/BusyIndicator.h"
#include "app/Icons.h"
#include "app/OnboardingButtonStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace quelton {

namespace {

QLabel *smallLabel(const QString &text, const QString &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font;
    font.setPixelSize(12);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    return label;
}

} // namespace

ModelDownloadButton::ModelDownloadButton(const QString &label, OnboardingViewModel::AssetStatus status,
                                         std::function<void()> onDownload, QWidget *parent)
    : QWidget(parent)
{
    setMaximumWidth(340);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    auto *name = new QLabel(label, this);
    name->setTextFormat(Qt::PlainText);
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    name->setFont(font);
    name->setStyleSheet(QStringLiteral("color: rgba(255,255,255,204); background: transparent;"));
    row->addWidget(name, 1);

    using Status = OnboardingViewModel::AssetStatus;
    if (status == Status::Available) {
        auto *check = new QLabel(this);
        check->setPixmap(Icons::symbol(QStringLiteral("checkmark.circle.fill"), QColor(52, 199, 89), 14));
        row->addWidget(check);
        row->addWidget(smallLabel(QStringLiteral("Downloaded"), QStringLiteral("rgb(52,199,89)"), this));
    } else if (status == Status::Downloading) {
        row->addWidget(new BusyIndicator(14, Qt::white, this));
        row->addSpacing(6);
        row->addWidget(
            smallLabel(QStringLiteral("Downloading..."), QStringLiteral("rgba(255,255,255,153)"), this));
    } else {
        auto *download = new QPushButton(QStringLiteral("Download"), this);
        download->setObjectName(QStringLiteral("downloadButton"));
        OnboardingButtonStyles::applyAction(download, false);
        connect(download, &QPushButton::clicked, this, [onDownload] { onDownload(); });
        row->addWidget(download);
    }
}

void ModelDownloadButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, QColor(255, 255, 255, 18));
}

} // namespace quelton
