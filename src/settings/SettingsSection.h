#pragma once

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace quelton {

// One section of a grouped settings form: an optional header above a
// rounded group of rows, and an optional footer note below it.
class SettingsSection : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsSection(const QString &header = {}, QWidget *parent = nullptr);

    // Rows go into the group, top to bottom.
    void addRow(QWidget *row);
    // A row laid out by `layout`; returns the row's widget.
    QWidget *addRowLayout(class QLayout *layout);
    // Removes every row (the section is rebuilt when its state changes).
    void clearRows();

    void setFooter(const QString &text, bool warning = false);
    QLabel *footerLabel() const { return m_footer; }

private:
    QFrame *m_group;
    QVBoxLayout *m_rows;
    QLabel *m_footer;
};

// A plain-text label (never rich text) with the secondary colour and an
// optional smaller font.
QLabel *makeSecondaryLabel(const QString &text, QWidget *parent, bool caption = false);
QLabel *makePlainLabel(const QString &text, QWidget *parent);

// Asks in a window-modal box (the GUI thread does not wait for it): `title`,
// `message`, the button `actionText` (destructive unless `destructive` is
// false) and "Cancel"; `accepted` runs on the action button only.
void askToConfirm(QWidget *parent, const QString &title, const QString &message, const QString &actionText,
                  std::function<void()> accepted, bool destructive = true);

} // namespace quelton
