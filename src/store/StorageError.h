#pragma once

#include <QString>

#include <stdexcept>

namespace quelton {

// A chunk file or folder item that could not be removed.
class StorageError : public std::runtime_error
{
public:
    explicit StorageError(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {}
    QString description() const { return m_description; }

private:
    QString m_description;
};

} // namespace quelton
