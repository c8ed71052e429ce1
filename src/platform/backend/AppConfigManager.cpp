#include "platform/backend/AppConfigManager.h"

#include "platform/backend/AuthManager.h"
#include "platform/backend/BackendClient.h"
#include "platform/backend/BackendError.h"
#include "store/DebugLog.h"

#include <QJsonArray>
#include <QJsonObject>

namespace quelton {

std::optional<AppConfigManager::RemoteConfig>
AppConfigManager::RemoteConfig::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject row = value.toObject();
    RemoteConfig config;
    const std::pair<const char *, QString *> members[] = {
        {"platform", &config.platform},
        {"min_version", &config.minVersion},
        {"latest_version", &config.latestVersion},
        {"update_url", &config.updateUrl},
    };
    for (const auto &[key, target] : members) {
        const QJsonValue member = row.value(QLatin1String(key));
        if (!member.isString())
            return std::nullopt;
        *target = member.toString();
    }
    return config;
}

AppConfigManager *AppConfigManager::shared()
{
    static AppConfigManager *instance =
        new AppConfigManager(AuthManager::shared()->client(), appVersionString());
    return instance;
}

AppConfigManager::AppConfigManager(BackendClient *client, QString currentVersion, QObject *parent)
    : QObject(parent), m_client(client), m_currentVersion(std::move(currentVersion))
{}

void AppConfigManager::setUpdateRequired(bool required)
{
    m_isUpdateRequired = required;
    emit isUpdateRequiredChanged(required);
}

QCoro::Task<void> AppConfigManager::checkVersion()
{
    printLine(QStringLiteral("ℹ️ AppConfigManager: Checking version. Current app version: ") +
              m_currentVersion);

    std::vector<RemoteConfig> rows;
    QString failure;
    try {
        const QString table = QStringLiteral("remote_config");
        const QString columns = QStringLiteral("*");
        const QString filterColumn = QStringLiteral("platform");
        const QString platform = platformName();
        const QJsonArray answer = co_await m_client->selectRows(table, columns, filterColumn, platform);
        for (const QJsonValue &value : answer) {
            const auto row = RemoteConfig::fromJson(value);
            if (!row)
                throw BackendError(
                    BackendError::Kind::Decode,
                    QStringLiteral("The remote configuration could not be read: a row lacks a text member."));
            rows.push_back(*row);
        }
    } catch (const BackendError &error) {
        failure = error.description();
    }
    if (!failure.isNull()) {
        printLine(QStringLiteral("❌ Failed to fetch remote config: ") + failure);
        setUpdateRequired(false);
        co_return;
    }

    printLine(QStringLiteral("ℹ️ AppConfigManager: Received response with %1 records").arg(rows.size()));
    if (rows.empty()) {
        printLine(
            QStringLiteral("ℹ️ AppConfigManager: No record found for platform '%1'. Check RLS or if "
                           "the record exists.")
                .arg(platformName()));
        co_return;
    }

    const RemoteConfig &row = rows.front();
    printLine(
        QStringLiteral("ℹ️ AppConfigManager: remote_config (min: %1, latest: %2, url: %3) [supabase: %4]")
            .arg(row.minVersion, row.latestVersion, row.updateUrl, m_client->baseUrl().toString()));

    m_latestVersion = row.latestVersion;
    emit latestVersionChanged();
    const QUrl url(row.updateUrl, QUrl::StrictMode);
    m_updateURL = (url.isValid() && !row.updateUrl.isEmpty()) ? url : QUrl();
    emit updateURLChanged();

    if (compareVersions(m_currentVersion, row.minVersion) < 0) {
        setUpdateRequired(true);
        printLine(
            QStringLiteral("⚠️ Hard Update Required: %1 < %2").arg(m_currentVersion, row.minVersion));
    } else {
        setUpdateRequired(false);
    }
}

int AppConfigManager::compareVersions(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit() && a[i].unicode() < 128 && b[j].unicode() < 128) {
            qsizetype iEnd = i;
            qsizetype jEnd = j;
            while (iEnd < a.size() && a[iEnd] >= QLatin1Char('0') && a[iEnd] <= QLatin1Char('9'))
                ++iEnd;
            while (jEnd < b.size() && b[jEnd] >= QLatin1Char('0') && b[jEnd] <= QLatin1Char('9'))
                ++jEnd;
            // Compare the digit runs by value without overflowing: skip
            // leading zeros, then longer means larger, then digit by digit.
            qsizetype iStart = i;
            qsizetype jStart = j;
            while (iStart + 1 < iEnd && a[iStart] == QLatin1Char('0'))
                ++iStart;
            while (jStart + 1 < jEnd && b[jStart] == QLatin1Char('0'))
                ++jStart;
            const qsizetype iLength = iEnd - iStart;
            const qsizetype jLength = jEnd - jStart;
            if (iLength != jLength)
                return iLength < jLength ? -1 : 1;
            for (qsizetype k = 0; k < iLength; ++k) {
                if (a[iStart + k] != b[jStart + k])
                    return a[iStart + k] < b[jStart + k] ? -1 : 1;
            }
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool AppConfigManager::isOpenableUpdateUrl(const QUrl &url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

} // namespace quelton
