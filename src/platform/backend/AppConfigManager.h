#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

class QJsonValue;

namespace quelton {

class BackendClient;

// The remote configuration of this build's platform ("linux") and the update
// gate: when the installed version orders before the row's minimum version,
// `isUpdateRequired` turns true; the settings window then shows the
// update-required screen and the recording engine refuses to start. Every
// failure leaves the gate open. Published values notify on every assignment.
//
// Threads: the GUI thread only. `shared()` is made on first use (which makes
// AuthManager::shared() too, for its backend client).
class AppConfigManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isUpdateRequired READ isUpdateRequired NOTIFY isUpdateRequiredChanged)
    Q_PROPERTY(QUrl updateURL READ updateURL NOTIFY updateURLChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY latestVersionChanged)
public:
    // One row of the backend table "remote_config"; all four members are
    // required text.
    struct RemoteConfig
    {
        QString platform;
        QString minVersion;
        QString latestVersion;
        QString updateUrl;

        static std::optional<RemoteConfig> fromJson(const QJsonValue &value);
    };

    static AppConfigManager *shared();
    static QString platformName() { return QStringLiteral("linux"); }

    // An instance on `client` (not owned) for `currentVersion`.
    AppConfigManager(BackendClient *client, QString currentVersion, QObject *parent = nullptr);

    bool isUpdateRequired() const { return m_isUpdateRequired; }
    // Invalid when the row named none or it did not parse.
    QUrl updateURL() const { return m_updateURL; }
    // Null when no row was read yet.
    QString latestVersion() const { return m_latestVersion; }

    // Reads the remote configuration once and sets the published values.
    // Never fails.
    QCoro::Task<void> checkVersion();

    // Numeric string order: runs of digits compare by value, every other
    // character by its code; a string that ends first orders first.
    // Negative, zero or positive like strcmp.
    static int compareVersions(const QString &a, const QString &b);
    // Only https addresses are opened for an update.
    static bool isOpenableUpdateUrl(const QUrl &url);

signals:
    void isUpdateRequiredChanged(bool isUpdateRequired);
    void updateURLChanged();
    void latestVersionChanged();

private:
    void setUpdateRequired(bool required);

    BackendClient *m_client;
    QString m_currentVersion;
    bool m_isUpdateRequired = false;
    QUrl m_updateURL;
    QString m_latestVersion;
};

} // namespace quelton
