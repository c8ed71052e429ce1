#pragma once

namespace quelton {

// The text of one SQL statement, fixed at compile time. The constructor is
// consteval, so only string literals (or other constants) can become
// statements: no statement can be put together from outside input at run
// time. Values always travel as bound parameters.
class SqlText
{
public:
    consteval SqlText(const char *text) : m_text(text) {}
    const char *text() const { return m_text; }

private:
    const char *m_text;
};

} // namespace quelton
