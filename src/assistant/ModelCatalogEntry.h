#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

#include <stdexcept>

namespace quelton {

// What a catalogue model is for; the only kind is a chat model.
enum class ModelTask
{
    ChatCompletion, // "chatCompletion"
};

// One model of the catalogue resource "model_catalog.json". Plain value,
// identified by `id` (the model hub repository id, also the model's folder
// below the models folder); equal only when every field is equal.
struct ModelCatalogEntry
{
    QString id;
    QString displayName;
    QString quantLabel;
    QString publisher;
    ModelTask task = ModelTask::ChatCompletion;
    qint64 fileSizeBytes = 0; // download size shown before downloading
    int contextLength = 0;    // tokens
    bool supportsToolCalling = false;
    int recommendedMinRAMGB = 0;
    bool isRecommendedDefault = false;

    bool operator==(const ModelCatalogEntry &) const = default;
};

size_t qHash(const ModelCatalogEntry &entry, size_t seed = 0);

// A catalogue that cannot be decoded; what() is the readable description.
class ModelCatalogError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Decodes the catalogue: one JSON array of objects, each with all ten keys
// (extra keys are ignored) of the right JSON type. Any missing key, wrong type,
// out-of-range number or unknown "task" fails the whole catalogue with a
// ModelCatalogError. The array's order is kept.
QList<ModelCatalogEntry> decodeModelCatalog(const QByteArray &json);

} // namespace quelton

Q_DECLARE_METATYPE(quelton::ModelCatalogEntry)
