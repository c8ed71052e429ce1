#pragma once

#include <QString>

#include <stdexcept>

namespace quelton::x11 {

// A failure of the X11 layer: no display, a missing extension, a lost
// connection or a refused request. The text is readable as it stands.
class X11Error : public std::runtime_error
{
public:
    enum class Kind
    {
        unknown = 0,
        cannotConnect,
        missingExtension,
        connectionLost,
        requestFailed,
    };

    X11Error(Kind kind, const QString &text)
        : std::runtime_error(text.toStdString()), m_kind(kind), m_text(text)
    {}

    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }

private:
    Kind m_kind;
    QString m_text;
};

} // namespace quelton::x11
