#pragma once

class QAbstractButton;

namespace quelton::OnboardingButtonStyles {

// The looks of the guide's buttons, applied to a plain QPushButton.
// The forward button: black on white, rounded 12.
void applyPrimary(QAbstractButton *button);
// "Back": translucent white text, no background.
void applySecondary(QAbstractButton *button);
// The step actions and "Download": white (or green for `disabled`, the
// granted look) on a faint fill, rounded 10. Colours only: whether the
// button can be pressed is the caller's choice.
void applyAction(QAbstractButton *button, bool disabled);

} // namespace quelton::OnboardingButtonStyles
