#pragma once

#include <QObject>

#include <atomic>

namespace quelton {

// The byte count of one repository download: total and completed bytes.
// Shared (std::shared_ptr) between the downloader and whoever watches it.
// `changed` is emitted directly, on the thread that made the change (the
// downloader's thread), so a watcher on another thread connects queued.
class HubDownloadProgress : public QObject
{
    Q_OBJECT
public:
    explicit HubDownloadProgress(qint64 total) : m_total(total) {}

    qint64 total() const { return m_total.load(); }
    qint64 completed() const { return m_completed.load(); }
    // completed / total, not clamped: a file listed without a size can push
    // it past 1.
    double fraction() const;

    void addCompleted(qint64 bytes);

signals:
    void changed(qint64 completed, qint64 total);

private:
    std::atomic<qint64> m_total;
    std::atomic<qint64> m_completed{0};
};

} // namespace quelton
