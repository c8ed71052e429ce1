#pragma once

#include "store/Connection.h"
#include "store/DatabaseError.h"

#include <type_traits>

namespace quelton {

// Runs `work` inside one write transaction: committed when it returns, rolled
// back when it throws (and the error passed on). The write lock is taken up
// front so two writers never deadlock upgrading a read.
template <typename Work> auto inTransaction(Connection &c, Work work)
{
    c.execute("BEGIN IMMEDIATE TRANSACTION;");
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
            work();
            c.execute("COMMIT;");
        } else {
            auto result = work();
            c.execute("COMMIT;");
            return result;
        }
    } catch (...) {
        try {
            c.execute("ROLLBACK;");
        } catch (const DatabaseError &) {
        }
        throw;
    }
}

} // namespace quelton
