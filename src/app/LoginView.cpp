#include "app/LoginView.h"

#include "app/BusyIndicator.h"
#include "app/LoginViewModel.h"
#include "app/ScreenBackground.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quelton {

namespace {

QFont makeFont(int size, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(size);
    f.setWeight(weight);
    return f;
}

QLabel *label(const QString &text, const QFont &f, const QString &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    return l;
}

void addShadow(QWidget *widget, qreal opacity, qreal radius, qreal dy)
{
    auto *shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(QColor(0, 0, 0, int(opacity * 255)));
    shadow->setBlurRadius(radius * 2);
    shadow->setOffset(0, dy);
    widget->setGraphicsEffect(shadow);
}

} // namespace

LoginView::LoginView(AuthManager *authManager, QWidget *parent)
    : QWidget(parent), m_model(new LoginViewModel(authManager, this))
{
    setObjectName(QStringLiteral("LoginView"));
    setFixedSize(480, 420);
    auto *background = new ScreenBackground(
        {
            {QColor::fromRgbF(0.69f, 0.32f, 0.87f, 0.4f), 400, {-150, -100}, 80},
            {QColor::fromRgbF(0.0f, 0.48f, 1.0f, 0.3f), 350, {100, 150}, 70},
            {QColor::fromRgbF(0.35f, 0.34f, 0.84f, 0.4f), 300, {150, -150}, 90},
        },
        this);
    background->setGeometry(rect());

    auto *content = new QVBoxLayout(this);
    content->setContentsMargins(40, 40, 40, 40);
    content->setSpacing(45);
    content->addStretch();

    auto *titleBlock = new QVBoxLayout;
    titleBlock->setContentsMargins(0, 20, 0, 0);
    titleBlock->setSpacing(16);
    QFont titleFont = makeFont(54, QFont::Black);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -1.5);
    auto *title = label(
        QStringLiteral("Quelton"), titleFont,
        QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 white, stop:1 rgba(255,255,255,204))"),
        this);
    title->setObjectName(QStringLiteral("title"));
    addShadow(title, 0.3, 10, 5);
    QFont taglineFont = makeFont(18, QFont::DemiBold);
    taglineFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    titleBlock->addWidget(title);
    titleBlock->addWidget(label(QStringLiteral("Think. Record. Remember."), taglineFont,
                                QStringLiteral("rgba(255,255,255,128)"), this));
    content->addLayout(titleBlock);

    // Idle: the button and the privacy note; loading: the progress.
    m_actionArea = new QStackedWidget(this);
    m_actionArea->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *idle = new QWidget(m_actionArea);
    auto *idleLayout = new QVBoxLayout(idle);
    idleLayout->setContentsMargins(0, 0, 0, 0);
    idleLayout->setSpacing(24);
    m_signInButton = new QPushButton(QStringLiteral("Sign in with Google"), idle);
    m_signInButton->setObjectName(QStringLiteral("signInButton"));
    m_signInButton->setFixedSize(280, 54);
    m_signInButton->setCursor(Qt::PointingHandCursor);
    m_signInButton->setFont(makeFont(16, QFont::DemiBold));
    m_signInButton->setStyleSheet(
        QStringLiteral("QPushButton { background: white; color: black; border: none; border-radius: 18px; }"
                       "QPushButton:pressed { background: rgba(255,255,255,217); }"));
    m_signInButton->setIcon([] {
        QPixmap badge(48, 48);
        badge.fill(Qt::transparent);
        QPainter p(&badge);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(badge.rect());
        p.setPen(QColor(0, 122, 255));
        p.setFont(makeFont(32, QFont::Black));
        p.drawText(badge.rect(), Qt::AlignCenter, QStringLiteral("G"));
        return QIcon(badge);
    }());
    m_signInButton->setIconSize(QSize(24, 24));
    addShadow(m_signInButton, 0.2, 15, 10);
    idleLayout->addWidget(m_signInButton, 0, Qt::AlignHCenter);
    idleLayout->addWidget(label(QStringLiteral("Your data is stored locally only"),
                                makeFont(13, QFont::Medium), QStringLiteral("rgba(255,255,255,89)"), idle));
    auto *loading = new QWidget(m_actionArea);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->setSpacing(20);
    loadingLayout->addWidget(new BusyIndicator(30, Qt::white, loading), 0, Qt::AlignHCenter);
    auto *connecting = label(QStringLiteral("Connecting to your mind..."), makeFont(14, QFont::Medium),
                             QStringLiteral("rgba(255,255,255,179)"), loading);
    connecting->setObjectName(QStringLiteral("connectingLabel"));
    loadingLayout->addWidget(connecting);
    m_actionArea->addWidget(idle);
    m_actionArea->addWidget(loading);
    content->addWidget(m_actionArea);

    m_errorLabel = label(QString(), makeFont(12, QFont::Bold), QStringLiteral("rgba(255,59,48,230)"), this);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText); // the message is shown verbatim
    m_errorLabel->setStyleSheet(QStringLiteral(
        "color: rgba(255,59,48,230); background: rgba(0,0,0,77); border-radius: 12px; padding: 8px;"));
    content->addWidget(m_errorLabel);
    content->addStretch();

    auto *version = label(LoginViewModel::versionText(), makeFont(11, QFont::Normal),
                          QStringLiteral("rgba(255,255,255,77)"), this);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setGeometry(0, height() - 14 - 16, width(), 16);

    connect(m_signInButton, &QPushButton::clicked, m_model, [this] { m_model->signIn(); });
    connect(m_model, &LoginViewModel::isLoadingChanged, this, &LoginView::refresh);
    connect(m_model, &LoginViewModel::errorMessageChanged, this, &LoginView::refresh);
    connect(m_model, &LoginViewModel::activationRequested, this, [this] {
        window()->raise();
        window()->activateWindow();
    });
    refresh();
}

void LoginView::refresh()
{
    m_actionArea->setCurrentIndex(m_model->isLoading() ? 1 : 0);
    m_errorLabel->setText(m_model->errorMessage());
    m_errorLabel->setVisible(!m_model->errorMessage().isNull());
}

} // namespace quelton
