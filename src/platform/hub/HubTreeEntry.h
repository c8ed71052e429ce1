#pragma once

#include <QString>

#include <optional>

namespace quelton {

// One item of a repository's file list as the hub lists it.
struct HubTreeEntry
{
    QString path; // inside the repository, '/' between folder names
    QString type; // "file", "directory"
    std::optional<qint64> size;
    // Git's blob SHA-1 of the file (hex), empty when not listed.
    QString oid;
    // For large-file-storage files: the SHA-256 of the content (hex) and its size.
    QString lfsOid;
    std::optional<qint64> lfsSize;

    bool isFile() const { return type == QLatin1String("file"); }
    bool isLargeFile() const { return !lfsOid.isEmpty(); }
    // The size the downloaded content must have, when the list says.
    std::optional<qint64> expectedSize() const { return lfsSize ? lfsSize : size; }
};

} // namespace quelton
