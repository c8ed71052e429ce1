#include "app/OnboardingView.h"

#include "app/Icons.h"
#include "app/ModelDownloadButton.h"
#include "app/OnboardingButtonStyles.h"
#include "app/OnboardingViewModel.h"
#include "app/ScreenBackground.h"
#include "app/TextLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelton {

namespace {

constexpr int PageAreaHeight = 380;

QLabel *centredLabel(const QString &text, int pixelSize, QFont::Weight weight, const QString &color,
                     QWidget *parent)
{
    return makeTextLabel(text, pixelSize, weight,
                         QStringLiteral("color: %1; background: transparent;").arg(color), parent);
}

// The row of page dots: the current one wide and white.
class PageDots : public QWidget
{
public:
    PageDots(OnboardingViewModel *model, QWidget *parent) : QWidget(parent), m_model(model)
    {
        setFixedHeight(6);
        setMinimumWidth(20 + 6 * 5 + 6 * 5);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int count = m_model->stepCount();
        const int total = 20 + 6 * (count - 1) + 6 * (count - 1);
        qreal x = (width() - total) / 2.0;
        for (int i = 0; i < count; ++i) {
            const qreal w = i == m_model->currentStep() ? 20 : 6;
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(x, 0, w, 6), 3, 3);
            painter.fillPath(capsule,
                             i == m_model->currentStep() ? QColor(Qt::white) : QColor(255, 255, 255, 64));
            x += w + 6;
        }
    }

private:
    OnboardingViewModel *m_model;
};

// The last step's button: "Start Recording" in a purple outlined card.
class MenuBarHintButton : public QPushButton
{
public:
    explicit MenuBarHintButton(QWidget *parent) : QPushButton(parent)
    {
        setObjectName(QStringLiteral("menuBarButton"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(340, 76);
        setFlat(true);
        setAccessibleName(QStringLiteral("Start Recording"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath path;
        path.addRoundedRect(card, 12, 12);
        painter.fillPath(path, QColor(175, 82, 222, 31));
        painter.setPen(QPen(QColor(175, 82, 222, 140), 1.5));
        painter.drawPath(path);
        painter.drawPixmap(14, (height() - 24) / 2,
                           Icons::symbol(QStringLiteral("record.circle.fill"), QColor(255, 59, 48), 24));
        QFont title;
        title.setPixelSize(15);
        title.setWeight(QFont::DemiBold);
        painter.setFont(title);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(50, 12, width() - 86, 20), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Start Recording"));
        QFont caption;
        caption.setPixelSize(12);
        painter.setFont(caption);
        painter.setPen(QColor(255, 255, 255, 140));
        painter.drawText(QRectF(50, 34, width() - 86, 34), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         QStringLiteral("Recording lives in the menu bar — tap to see"));
        painter.drawPixmap(width() - 14 - 18, (height() - 18) / 2,
                           Icons::symbol(QStringLiteral("arrow.up"), QColor(175, 82, 222), 18));
    }
};

} // namespace

OnboardingView::OnboardingView(PermissionsManager *permissionsManager, QObject *embeddingService,
                               QWidget *parent)
    : QWidget(parent), m_model(new OnboardingViewModel(permissionsManager, embeddingService, this))
{
    setObjectName(QStringLiteral("OnboardingView"));
    setFixedSize(480, 500);
    auto *background = new ScreenBackground(
        {
            {QColor::fromRgbF(0.69f, 0.32f, 0.87f, 0.3f), 350, {-130, -80}, 70},
            {QColor::fromRgbF(0.0f, 0.48f, 1.0f, 0.2f), 300, {120, 100}, 60},
        },
        this);
    background->setGeometry(rect());

    m_pageArea = new QWidget(this);
    m_pageArea->setGeometry(0, 0, width(), PageAreaHeight);

    auto *bottom = new QWidget(this);
    bottom->setGeometry(0, PageAreaHeight, width(), height() - PageAreaHeight);
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(32, 8, 32, 28);
    bottomLayout->setSpacing(16);
    m_dots = new PageDots(m_model, bottom);
    bottomLayout->addWidget(m_dots);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(4, 0, 4, 0);
    m_backButton = new QPushButton(QStringLiteral("Back"), bottom);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    OnboardingButtonStyles::applySecondary(m_backButton);
    m_primaryButton = new QPushButton(QStringLiteral("Next"), bottom);
    m_primaryButton->setObjectName(QStringLiteral("primaryButton"));
    OnboardingButtonStyles::applyPrimary(m_primaryButton);
    bar->addWidget(m_backButton);
    bar->addStretch();
    bar->addWidget(m_primaryButton);
    bottomLayout->addLayout(bar);

    connect(m_backButton, &QPushButton::clicked, m_model, [this] { m_model->goToStep(true); });
    connect(m_primaryButton, &QPushButton::clicked, m_model, &OnboardingViewModel::advance);
    connect(m_model, &OnboardingViewModel::currentStepChanged, this, [this] { showStep(isVisible()); });
    connect(m_model, &OnboardingViewModel::actionAreaChanged, this, &OnboardingView::rebuildActionArea);
    connect(m_model, &OnboardingViewModel::promptsChanged, this, &OnboardingView::updatePrompts);
    showStep(false);
}

void OnboardingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->restoreStep();
    showStep(false);
}

QWidget *OnboardingView::buildPage(int step)
{
    const auto &config = OnboardingViewModel::steps().at(step);
    auto *page = new QWidget(m_pageArea);
    page->setObjectName(QStringLiteral("page%1").arg(step));
    page->setGeometry(0, 0, m_pageArea->width(), m_pageArea->height());
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(40, 0, 40, 0);
    column->setSpacing(20);
    column->addStretch();
    auto *icon = new QLabel(page);
    icon->setPixmap(Icons::symbol(config.icon, config.iconColor, 56));
    icon->setAlignment(Qt::AlignCenter);
    icon->setContentsMargins(0, 0, 0, 4);
    column->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(10);
    auto *title = centredLabel(config.title, 22, QFont::Bold, QStringLiteral("white"), page);
    title->setObjectName(QStringLiteral("stepTitle"));
    texts->addWidget(title);
    auto *body = centredLabel(config.body, 14, QFont::Normal, QStringLiteral("rgba(255,255,255,140)"), page);
    body->setObjectName(QStringLiteral("stepBody"));
    // Wrapped at 340 and always given its full height.
    body->setFixedWidth(340);
    body->setMinimumHeight(body->heightForWidth(340));
    texts->addWidget(body, 0, Qt::AlignHCenter);
    column->addLayout(texts);
    m_actionArea = buildActionArea(step, page);
    column->addWidget(m_actionArea, 0, Qt::AlignHCenter);
    column->addStretch();
    return page;
}

QWidget *OnboardingView::buildActionArea(int step, QWidget *parent)
{
    auto *area = new QWidget(parent);
    area->setObjectName(QStringLiteral("actionArea"));
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (const auto button = m_model->actionButton(step)) {
        auto *push = new QPushButton(button->label, area);
        push->setObjectName(QStringLiteral("permissionButton"));
        OnboardingButtonStyles::applyAction(push, button->disabledStyle);
        push->setEnabled(button->enabled);
        const auto action = button->action;
        connect(push, &QPushButton::clicked, m_model, [this, action] { m_model->triggerAction(action); });
        layout->addWidget(push, 0, Qt::AlignHCenter);
        if (const QString help = m_model->permissionHelp(step); !help.isEmpty()) {
            auto *label =
                centredLabel(help, 11, QFont::Normal, QStringLiteral("rgba(255,255,255,150)"), area);
            label->setObjectName(QStringLiteral("permissionHelp"));
            label->setWordWrap(true);
            label->setFixedWidth(360);
            layout->addWidget(label, 0, Qt::AlignHCenter);
        }
    } else if (step == 4) {
        layout->setContentsMargins(0, 4, 0, 0);
        layout->addWidget(new ModelDownloadButton(
            QStringLiteral("Russian"), m_model->assetStatus(QStringLiteral("Cyrillic")),
            [this] { m_model->downloadAssets(QStringLiteral("Cyrillic")); }, area));
        layout->addWidget(new ModelDownloadButton(
            QStringLiteral("English"), m_model->assetStatus(QStringLiteral("Latin")),
            [this] { m_model->downloadAssets(QStringLiteral("Latin")); }, area));
        auto *note = centredLabel(QStringLiteral("Also available later in Settings → Search tab"), 11,
                                  QFont::Normal, QStringLiteral("rgba(255,255,255,77)"), area);
        note->setContentsMargins(0, 2, 0, 0);
        layout->addWidget(note);
        area->setFixedWidth(340);
    } else if (step == 5) {
        layout->setContentsMargins(0, 4, 0, 0);
        auto *hint = new MenuBarHintButton(area);
        connect(hint, &QPushButton::clicked, m_model, &OnboardingViewModel::showMenuBarHighlight);
        layout->addWidget(hint);
    }
    return area;
}

void OnboardingView::showStep(bool animate)
{
    const int step = m_model->currentStep();
    updateBottomBar();
    if (step == m_shownStep && m_page)
        return;
    const bool forward = m_model->slideDirection() == OnboardingViewModel::SlideDirection::Forward;
    QPointer<QWidget> old = m_page;
    m_page = buildPage(step);
    m_shownStep = step;
    m_page->show();
    if (!animate || !old) {
        delete old.data();
        return;
    }
    // The new page slides in from the trailing edge going forward (leading
    // edge going back) while the old one slides out the other way.
    const int w = m_pageArea->width();
    auto *group = new QParallelAnimationGroup(this);
    auto *incoming = new QPropertyAnimation(m_page.data(), "pos", group);
    incoming->setStartValue(QPoint(forward ? w : -w, 0));
    incoming->setEndValue(QPoint(0, 0));
    auto *outgoing = new QPropertyAnimation(old.data(), "pos", group);
    outgoing->setStartValue(QPoint(0, 0));
    outgoing->setEndValue(QPoint(forward ? -w : w, 0));
    for (auto *animation : {incoming, outgoing}) {
        animation->setDuration(250);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
    }
    connect(group, &QAbstractAnimation::finished, old.data(), &QObject::deleteLater);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void OnboardingView::rebuildActionArea()
{
    if (!m_page || !m_actionArea)
        return;
    auto *column = static_cast<QVBoxLayout *>(m_page->layout());
    QWidget *fresh = buildActionArea(m_shownStep, m_page);
    column->replaceWidget(m_actionArea, fresh);
    delete m_actionArea.data();
    m_actionArea = fresh;
    fresh->show();
}

void OnboardingView::updateBottomBar()
{
    m_backButton->setVisible(m_model->showsBackButton());
    m_primaryButton->setText(m_model->primaryButtonTitle());
    m_dots->update();
}

void OnboardingView::updatePrompts()
{
    const bool screen = m_model->showingScreenPrompt();
    const bool audio = m_model->showingAudioPrompt();
    if ((!screen && !audio) || m_prompt)
        return;
    auto *box = new QMessageBox(
        QMessageBox::Information,
        screen ? QStringLiteral("Screen Recording Required") : QStringLiteral("Microphone Required"),
        screen ? QStringLiteral("Quelton needs to record your screen to create a visual timeline of "
                                "your active apps and documents. Your screen data is processed "
                                "entirely locally and never leaves your computer.")
               : QStringLiteral("Quelton needs your microphone to transcribe your meetings and "
                                "voice notes. All audio is processed privately on your device."),
        QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *continueButton = box->addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, box, continueButton, screen] {
        const bool continued = box->clickedButton() == continueButton;
        if (screen)
            m_model->answerScreenPrompt(continued);
        else
            m_model->answerAudioPrompt(continued);
    });
    m_prompt = box;
    box->open();
}

} // namespace quelton
