#include "settings/SettingsView.h"

#include "recording/RecordingManager.h"
#include "settings/AskAITestView.h"
#include "settings/AskAITestViewModel.h"
#include "settings/IndexMaintenanceView.h"
#include "settings/IndexMaintenanceViewModel.h"
#include "settings/ModelsTabView.h"
#include "settings/ModelsTabViewModel.h"
#include "settings/PermissionsTabView.h"
#include "settings/PermissionsTabViewModel.h"
#include "settings/RecordingTabView.h"
#include "settings/RecordingTabViewModel.h"
#include "settings/SettingsSection.h"
#include "settings/SettingsViewModel.h"
#include "settings/StorageTabView.h"
#include "settings/StorageTabViewModel.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quelton {

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

const char *const TabLabels[] = {"Recording", "Storage", "Permissions", "Models"};

} // namespace

SettingsView::SettingsView(SettingsServices services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)),
      m_model(new SettingsViewModel(m_services.recordingEngine, m_services.signOut, this))
{
    setObjectName(QStringLiteral("settingsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 4);
    QLabel *name = makePlainLabel(QStringLiteral("Quelton"), this);
    QFont headline = name->font();
    headline.setBold(true);
    name->setFont(headline);
    QLabel *version = makeSecondaryLabel(SettingsViewModel::versionText(), this, true);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(name);
    header->addWidget(version, 1);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    auto *picker = new QHBoxLayout;
    picker->setContentsMargins(16, 12, 16, 12);
    picker->setSpacing(0);
    m_tabButtons = new QButtonGroup(this);
    picker->addStretch();
    for (int tab = 0; tab < 4; ++tab) {
        auto *button = new QPushButton(QString::fromLatin1(TabLabels[tab]), this);
        button->setCheckable(true);
        button->setObjectName(QStringLiteral("tab") + QString::fromLatin1(TabLabels[tab]));
        m_tabButtons->addButton(button, tab);
        picker->addWidget(button);
    }
    picker->addStretch();
    layout->addLayout(picker);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(m_scrollArea, 1);
    layout->addWidget(divider(this));

    auto *signOut = new QPushButton(QStringLiteral("Sign Out"), this);
    signOut->setObjectName(QStringLiteral("signOutButton"));
    signOut->setStyleSheet(QStringLiteral("color: #ff3b30;"));
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    footer->addWidget(signOut);
    layout->addLayout(footer);

    connect(signOut, &QPushButton::clicked, m_model, &SettingsViewModel::signOut);
    connect(m_tabButtons, &QButtonGroup::idClicked, m_model, &SettingsViewModel::setSelectedTab);
    connect(m_model, &SettingsViewModel::selectedTabChanged, this, &SettingsView::showSelectedTab);
    showSelectedTab();
}

SettingsView::~SettingsView() = default;

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->contentShown();
}

void SettingsView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_model->contentHidden();
}

void SettingsView::showSelectedTab()
{
    const int selection = m_model->selectedTab();
    const int button = static_cast<int>(SettingsViewModel::tabFor(selection));
    if (QAbstractButton *checked = m_tabButtons->button(button))
        checked->setChecked(true);
    // The tab that was left loses its state: it is made anew next time.
    if (QWidget *old = m_scrollArea->takeWidget())
        old->deleteLater();
    m_tabView = makeTab(selection);
    m_scrollArea->setWidget(m_tabView);
}

QWidget *SettingsView::makeTab(int selection)
{
    switch (SettingsViewModel::tabFor(selection)) {
    case SettingsViewModel::Tab::Recording: {
        RecordingManager *engine = m_services.recordingEngine;
        auto *model =
            new RecordingTabViewModel(engine, m_services.permissionsManager, m_services.highlightDisplay);
        auto *view = new RecordingTabView(model);
        model->setParent(view);
        auto *indexModel = new IndexMaintenanceViewModel(engine, engine->embeddingService(),
                                                         engine->ocrIndexService(), view);
        view->insertSection(new IndexMaintenanceView(indexModel));
        return view;
    }
    case SettingsViewModel::Tab::Storage: {
        auto *model = new StorageTabViewModel(m_services.recordingEngine, m_model);
        auto *view = new StorageTabView(model);
        model->setParent(view);
        return view;
    }
    case SettingsViewModel::Tab::Permissions: {
        auto *model = new PermissionsTabViewModel(m_services.permissionsManager);
        auto *view = new PermissionsTabView(model);
        model->setParent(view);
        return view;
    }
    case SettingsViewModel::Tab::Models:
        if (!m_services.modelService)
            break;
        auto *model = new ModelsTabViewModel(m_services.modelService);
        auto *view = new ModelsTabView(model);
        model->setParent(view);
        if (m_services.askAIManager) {
            auto *askModel = new AskAITestViewModel(m_services.askAIManager, m_services.modelService, view);
            view->addSection(new AskAITestView(askModel));
        }
        return view;
    }
    QLabel *pending =
        makeSecondaryLabel(QStringLiteral("Local models are not available in this build yet."), nullptr);
    pending->setAlignment(Qt::AlignCenter);
    return pending;
}

} // namespace quelton
