#pragma once

#include "app/OnboardingViewModel.h"

#include <QWidget>

#include <functional>

namespace quelton {

// One row of the "AI Models" step: the language, then "Downloaded", the
// progress, or a "Download" button (also after an error).
class ModelDownloadButton : public QWidget
{
    Q_OBJECT
public:
    ModelDownloadButton(const QString &label, OnboardingViewModel::AssetStatus status,
                        std::function<void()> onDownload, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quelton
