#include "app/OnboardingButtonStyles.h"

#include <QAbstractButton>

namespace quelton::OnboardingButtonStyles {

namespace {

void setFont(QAbstractButton *button, int pixelSize, QFont::Weight weight)
{
    QFont font = button->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
}

} // namespace

void applyPrimary(QAbstractButton *button)
{
    setFont(button, 14, QFont::DemiBold);
    button->setStyleSheet(QStringLiteral("QPushButton { color: black; background: white; border: none; "
                                         "border-radius: 12px; padding: 10px 24px; }"
                                         "QPushButton:pressed { background: rgba(255,255,255,217); }"));
}

void applySecondary(QAbstractButton *button)
{
    setFont(button, 14, QFont::Medium);
    button->setStyleSheet(QStringLiteral("QPushButton { color: rgba(255,255,255,153); background: "
                                         "transparent; border: none; padding: 10px 16px; }"));
}

void applyAction(QAbstractButton *button, bool disabled)
{
    setFont(button, 13, QFont::DemiBold);
    button->setStyleSheet(
        disabled
            ? QStringLiteral(
                  "QPushButton { color: rgb(52,199,89); background: rgba(52,199,89,38); border: none;"
                  " border-radius: 10px; padding: 8px 18px; }")
            : QStringLiteral(
                  "QPushButton { color: white; background: rgba(255,255,255,38); border: none;"
                  " border-radius: 10px; padding: 8px 18px; }"
                  "QPushButton:pressed { color: rgba(255,255,255,204); background: rgba(255,255,255,30); }"));
}

} // namespace quelton::OnboardingButtonStyles
