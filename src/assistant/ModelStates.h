#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

namespace quelton {

// The download state of one catalogue model (published by ModelService per
// repository id). Equal when the case and its payload are equal.
struct ModelDownloadState
{
    enum class Kind
    {
        NotDownloaded = 0, // no usable copy on disk and no download running
        Downloading,       // `progress`: fraction of the expected bytes, not clamped
        Downloaded,        // `sizeOnDisk`: bytes of the model folder
        Failed,            // `message`: the failure's readable description
    };
    Kind kind = Kind::NotDownloaded;
    double progress = 0;
    qint64 sizeOnDisk = 0;
    QString message;

    static ModelDownloadState notDownloaded() { return {}; }
    static ModelDownloadState downloading(double progress) { return {Kind::Downloading, progress, 0, {}}; }
    static ModelDownloadState downloaded(qint64 size) { return {Kind::Downloaded, 0, size, {}}; }
    static ModelDownloadState failed(const QString &message) { return {Kind::Failed, 0, 0, message}; }

    bool operator==(const ModelDownloadState &) const = default;
};

// The load state of one catalogue model; an id without a value counts as not
// loaded. Equal when the case and, for Failed, the message are equal.
struct ModelLoadState
{
    enum class Kind
    {
        NotLoaded = 0,
        Loading,
        Loaded,
        Failed, // `message`: the failure's readable description
    };
    Kind kind = Kind::NotLoaded;
    QString message;

    static ModelLoadState notLoaded() { return {}; }
    static ModelLoadState loading() { return {Kind::Loading, {}}; }
    static ModelLoadState loaded() { return {Kind::Loaded, {}}; }
    static ModelLoadState failed(const QString &message) { return {Kind::Failed, message}; }

    bool operator==(const ModelLoadState &) const = default;
};

using ModelDownloadStates = QHash<QString, ModelDownloadState>;
using ModelLoadStates = QHash<QString, ModelLoadState>;

} // namespace quelton

Q_DECLARE_METATYPE(quelton::ModelDownloadState)
Q_DECLARE_METATYPE(quelton::ModelLoadState)
