#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <memory>

namespace quelton::test {

// tools/model-hub/stand_in_hub.py started on free loopback ports for one
// test, serving the model folders under `root` ("<root>/<owner>/<name>/...")
// with the hub's HTTP interface; stopped (by its own pid) when the object
// goes away. Large files redirect to a second server on another port.
class StandInHub
{
public:
    struct Options
    {
        QString root;
        int pageSize = 1000;
        qint64 lfsMinSize = 10 * 1024 * 1024;
        // When set, the hub answers 401 unless "Authorization: Bearer <token>".
        QString token;
    };

    explicit StandInHub(Options options);
    ~StandInHub();

    bool isRunning() const { return m_url.isValid(); }
    // The hub's base address, ending with a slash.
    QUrl url() const { return m_url; }
    QUrl storageUrl() const { return m_storageUrl; }

    // Replaces the faults the hub injects: {"corrupt": [paths], "slow":
    // [paths], "missing": [paths], "status": {path: code}, "extra_entries":
    // [entries], "next_link": "<address>"}.
    bool setFaults(const QJsonObject &faults);
    // Every request so far: {"server": "hub"|"storage", "method", "path",
    // "authorization": bool}.
    QJsonArray requestLog();

    void stop();

private:
    std::unique_ptr<QProcess> m_process;
    QUrl m_url;
    QUrl m_storageUrl;
};

} // namespace quelton::test
