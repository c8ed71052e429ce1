#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace quelton {

namespace ml {
class TextEncoder;
}

// The contextual text embedding: one multilingual encoder model (the default
// "intfloat/multilingual-e5-small") whose folder under the models folder is
// the embedding "assets" of both scripts. Indexed text is embedded as
// "passage: <text>", queries as "query: <text>"; the vector is the mean of
// the last layer's token vectors, normalised.
//
// Threads: every member may be called from any thread. Loaded encoders are
// kept in one process-wide registry (by folder) under a lock, created on
// first use and never dropped; an encoder encodes one text at a time.
class ContextualEmbedding
{
public:
    enum class Purpose
    {
        Passage,
        Query
    };

    struct Result
    {
        std::optional<std::vector<double>> vector;
        // The model folder is incomplete: the caller should request it.
        bool assetsMissing = false;
    };

    static const QString DefaultRepositoryID;
    // The files of the model repository that the encoder reads.
    static QStringList filePatterns();

    ContextualEmbedding(QString repositoryID, QString modelFolder);
    // The default model in the models folder ("Quelt/models/<owner>/<name>").
    static std::shared_ptr<ContextualEmbedding> defaultModel();

    QString repositoryID() const { return m_repositoryID; }
    QString modelFolder() const { return m_modelFolder; }
    // Whether the files the encoder needs are all in place.
    bool hasAssets() const;

    // `embedText`: the pooled vector of `text` in `language` (a BCP 47 code,
    // used only for the log lines). Without assets: none, with assetsMissing
    // set. A model that fails to load or encode: none (logged). Never throws.
    Result embed(const QString &text, const QString &language, Purpose purpose) const;

    // Loads (once per process) and returns the encoder; throws on failure.
    std::shared_ptr<ml::TextEncoder> encoder() const;

    // Threads used by each loaded encoder (default: up to 4).
    static void setEncoderThreads(size_t threads);

private:
    QString m_repositoryID;
    QString m_modelFolder;
};

} // namespace quelton
