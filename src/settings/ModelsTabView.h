#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quelton {

class ModelsTabViewModel;
class SettingsSection;
struct ModelCatalogEntry;

// The "Models" tab: default chat model, the catalogue with each model's
// controls, the models folder and the test chat. Draws its view model,
// confirms deletions and forwards input.
class ModelsTabView : public QWidget
{
    Q_OBJECT
public:
    explicit ModelsTabView(ModelsTabViewModel *model, QWidget *parent = nullptr);

    // The Ask AI test section goes after the test chat.
    void addSection(QWidget *section);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshPicker();
    void refreshList();
    void refreshChatControls();
    void refreshTranscript();
    void confirmDelete(const ModelCatalogEntry &entry);
    QWidget *makeRow(const ModelCatalogEntry &entry, QWidget *parent);
    QWidget *makeBubble(int index, QWidget *parent);

    ModelsTabViewModel *m_model;
    QComboBox *m_picker;
    QPushButton *m_discover;
    QPushButton *m_downloaded;
    QLineEdit *m_search;
    SettingsSection *m_list;
    QLabel *m_chatHint;
    QCheckBox *m_testTool;
    QScrollArea *m_transcriptArea;
    QWidget *m_transcript;
    QVBoxLayout *m_transcriptLayout;
    QLineEdit *m_chatInput;
    QPushButton *m_send;
    bool m_shownOnce = false;
};

} // namespace quelton
