#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

namespace quelton {

// Suspends the calling coroutine for `duration` on the process Clock (so a
// test's ManualClock drives it). GUI thread.
QCoro::Task<> clockSleep(std::chrono::milliseconds duration);

} // namespace quelton
