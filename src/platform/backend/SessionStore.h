#pragma once

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quelton {

// Where the backend client keeps its serialized session between runs.
// Every call completes: a store that does not answer in time fails with a
// BackendError of kind Keychain. Threads: the GUI thread.
class SessionStore
{
public:
    virtual ~SessionStore() = default;

    // The stored session, or absent when none is stored.
    virtual QCoro::Task<std::optional<QByteArray>> load() = 0;
    virtual QCoro::Task<void> save(QByteArray data) = 0;
    // Succeeds when nothing is stored.
    virtual QCoro::Task<void> remove() = 0;
};

// Keeps the session in process memory only (tests, and a fallback nobody
// else reads).
class MemorySessionStore : public SessionStore
{
public:
    // A copy: co_return of a member would move it out.
    QCoro::Task<std::optional<QByteArray>> load() override { co_return std::optional<QByteArray>(m_data); }
    QCoro::Task<void> save(QByteArray data) override
    {
        m_data = std::move(data);
        co_return;
    }
    QCoro::Task<void> remove() override
    {
        m_data.reset();
        co_return;
    }

private:
    std::optional<QByteArray> m_data;
};

} // namespace quelton
