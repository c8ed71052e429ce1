#pragma once

#include <QWidget>

namespace quelton {

class IndexMaintenanceViewModel;
class SettingsSection;

// The recording tab's "Search & AI" and "Advanced" sections: the search
// model per script, the audio re-index, the catch-up's progress and the two
// index jobs. Confirms the full re-indexes before it forwards them.
class IndexMaintenanceView : public QWidget
{
    Q_OBJECT
public:
    explicit IndexMaintenanceView(IndexMaintenanceViewModel *model, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void refreshAssets();
    void refreshAdvanced();
    void addIndexBlock(bool embeddings);

    IndexMaintenanceViewModel *m_model;
    SettingsSection *m_assets;
    SettingsSection *m_advanced;
};

} // namespace quelton
