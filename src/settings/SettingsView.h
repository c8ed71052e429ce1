#pragma once

#include "settings/SettingsServices.h"

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QScrollArea;

namespace quelton {

class SettingsViewModel;

// The settings window's content once the user is signed in and onboarded:
// a header with the product name and version, the tab picker, the selected
// tab in a scroll area and "Sign Out". Only the selected tab exists: a switch
// makes the new tab afresh.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsView(SettingsServices services, QWidget *parent = nullptr);
    ~SettingsView() override;

    SettingsViewModel *model() const { return m_model; }
    QWidget *currentTabView() const { return m_tabView.data(); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showSelectedTab();
    QWidget *makeTab(int selection);

    SettingsServices m_services;
    SettingsViewModel *m_model;
    QButtonGroup *m_tabButtons;
    QScrollArea *m_scrollArea;
    QPointer<QWidget> m_tabView;
};

} // namespace quelton
