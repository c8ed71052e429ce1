#pragma once

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
#include <QMessageBox>
class QPushButton;

namespace quelton {

class OnboardingViewModel;
class PermissionsManager;

// The first-run guide (480 × 500): one page per step (icon, title, text,
// the step's action area), the page dots and Back / Next (Close). Draws
// OnboardingViewModel and forwards input to it.
class OnboardingView : public QWidget
{
    Q_OBJECT
public:
    OnboardingView(PermissionsManager *permissionsManager, QObject *embeddingService, QWidget *parent = nullptr);

    OnboardingViewModel *model() const { return m_model; }
    // The pre-prompt alert on screen, if any (tests).
    QMessageBox *openPrompt() const { return m_prompt.data(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildPage(int step);
    QWidget *buildActionArea(int step, QWidget *parent);
    void showStep(bool animate);
    void rebuildActionArea();
    void updateBottomBar();
    void updatePrompts();

    OnboardingViewModel *m_model;
    QWidget *m_pageArea;
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_actionArea;
    int m_shownStep = -1;
    QWidget *m_dots;
    QPushButton *m_backButton;
    QPushButton *m_primaryButton;
    QPointer<QMessageBox> m_prompt;
};

} // namespace quelton
