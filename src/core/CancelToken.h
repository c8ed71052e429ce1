#pragma once

#include <atomic>
#include <memory>

namespace quelton {

// A shared cancellation flag, passed explicitly into long work. Copies share
// one flag. Threads: any thread may cancel or query.
class CancelToken
{
public:
    CancelToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { m_flag->store(true, std::memory_order_release); }
    bool isCancelled() const { return m_flag->load(std::memory_order_acquire); }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

} // namespace quelton
