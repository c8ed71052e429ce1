#include "app/UpdateRequiredView.h"

#include "app/Icons.h"
#include "app/TextLabel.h"
#include "platform/backend/AppConfigManager.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelton {

UpdateRequiredView::UpdateRequiredView(const QString &latestVersion, const QUrl &updateURL, QWidget *parent)
    : QWidget(parent), m_updateURL(updateURL),
      m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("UpdateRequiredView"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#UpdateRequiredView { background: palette(window); border-radius: 12px; }"));
    setFixedWidth(400);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(25);

    auto *image = new QLabel(this);
    image->setPixmap(Icons::symbol(QStringLiteral("arrow.down.circle.fill"), QColor(0, 122, 255), 60));
    image->setAlignment(Qt::AlignCenter);
    column->addWidget(image);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(10);
    texts->addWidget(makeTextLabel(QStringLiteral("Update Required"), 22, QFont::Bold, QString(), this));
    texts->addWidget(makeTextLabel(
        QStringLiteral(
            "A new version of Quelton is available. Please update to continue using the application."),
        13, QFont::Normal, QStringLiteral("color: palette(placeholder-text);"), this));
    column->addLayout(texts);

    if (!latestVersion.isNull()) {
        auto *version = makeTextLabel(
            QStringLiteral("Latest version: ") + latestVersion, 11, QFont::Normal,
            QStringLiteral("background: rgba(128,128,128,26); border-radius: 8px; padding: 4px 12px;"), this);
        version->setObjectName(QStringLiteral("latestVersionLabel"));
        column->addWidget(version, 0, Qt::AlignHCenter);
    }

    auto *button = new QPushButton(QStringLiteral("Update Now"), this);
    button->setObjectName(QStringLiteral("updateNowButton"));
    QFont buttonFont;
    buttonFont.setWeight(QFont::DemiBold);
    button->setFont(buttonFont);
    button->setDefault(true);
    button->setMinimumHeight(40);
    button->setStyleSheet(QStringLiteral("QPushButton { background: rgb(0,122,255); color: white; border: "
                                         "none; border-radius: 8px; padding: 10px; }"
                                         "QPushButton:pressed { background: rgb(0,100,220); }"));
    connect(button, &QPushButton::clicked, this, &UpdateRequiredView::updateNow);
    column->addWidget(button);

    column->addWidget(makeTextLabel(QStringLiteral("Your current version is no longer supported."), 10,
                                    QFont::Normal, QStringLiteral("color: rgba(128,128,128,179);"), this));
}

void UpdateRequiredView::updateNow()
{
    // The address comes from the network: only a secure web address is
    // handed to the browser, never a file, script or other scheme.
    if (AppConfigManager::isOpenableUpdateUrl(m_updateURL))
        m_opener(m_updateURL);
}

} // namespace quelton
