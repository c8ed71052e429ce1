#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quelton {

class AskAITestViewModel;
class SettingsSection;

// The models tab's "Ask AI — Real Data Test" section: a question field and
// the run's steps as they arrive. Shows its view model and forwards input.
class AskAITestView : public QWidget
{
    Q_OBJECT
public:
    explicit AskAITestView(AskAITestViewModel *model, QWidget *parent = nullptr);

private:
    void refresh();

    AskAITestViewModel *m_model;
    SettingsSection *m_section;
    QLabel *m_hint;
    QLineEdit *m_query;
    QPushButton *m_ask;
    QLabel *m_error;
    QLabel *m_thinking;
    QWidget *m_transcript;
    QVBoxLayout *m_transcriptLayout;
};

} // namespace quelton
