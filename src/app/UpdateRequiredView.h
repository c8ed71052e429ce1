#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace quelton {

// "Update Required": the newest version, and "Update Now", which opens the
// update address in the browser. Only an https address is opened; anything
// else (or none) makes the button do nothing. Cannot be dismissed.
class UpdateRequiredView : public QWidget
{
    Q_OBJECT
public:
    using UrlOpener = std::function<bool(const QUrl &)>;

    // `latestVersion` null: no version row. `updateURL` invalid: none.
    UpdateRequiredView(const QString &latestVersion, const QUrl &updateURL, QWidget *parent = nullptr);

    void setUrlOpener(UrlOpener opener) { m_opener = std::move(opener); }
    // The button's action.
    void updateNow();

private:
    QUrl m_updateURL;
    UrlOpener m_opener;
};

} // namespace quelton
