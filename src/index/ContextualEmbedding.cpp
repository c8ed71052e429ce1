#include "index/ContextualEmbedding.h"

#include "core/AppPaths.h"
#include "index/VectorMath.h"
#include "ml/runtime/TextEncoder.h"
#include "store/DebugLog.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace quelton {

namespace {

std::mutex registryMutex;
std::map<QString, std::shared_ptr<ml::TextEncoder>> registry; // guarded by registryMutex
std::atomic<size_t> encoderThreads{0};

const QStringList requiredFiles{QStringLiteral("config.json"), QStringLiteral("tokenizer.json"),
                                QStringLiteral("model.safetensors")};

// The legacy word embedding has no counterpart here: none, as when the
// platform has no word embedding for the language.
std::optional<std::vector<double>> legacyEmbedding(const QString &, const QString &language)
{
    debugLog(QStringLiteral("❌ [AI] No legacy word embedding model for %1").arg(language));
    return std::nullopt;
}

} // namespace

const QString ContextualEmbedding::DefaultRepositoryID = QStringLiteral("intfloat/multilingual-e5-small");

QStringList ContextualEmbedding::filePatterns()
{
    return {QStringLiteral("config.json"), QStringLiteral("tokenizer.json"),
            QStringLiteral("tokenizer_config.json"), QStringLiteral("special_tokens_map.json"),
            QStringLiteral("model.safetensors")};
}

ContextualEmbedding::ContextualEmbedding(QString repositoryID, QString modelFolder)
    : m_repositoryID(std::move(repositoryID)), m_modelFolder(std::move(modelFolder))
{}

std::shared_ptr<ContextualEmbedding> ContextualEmbedding::defaultModel()
{
    return std::make_shared<ContextualEmbedding>(
        DefaultRepositoryID, QDir(AppPaths::modelsFolder()).filePath(DefaultRepositoryID));
}

bool ContextualEmbedding::hasAssets() const
{
    const QDir folder(m_modelFolder);
    return std::all_of(requiredFiles.begin(), requiredFiles.end(),
                       [&](const QString &name) { return QFileInfo(folder.filePath(name)).isFile(); });
}

void ContextualEmbedding::setEncoderThreads(size_t threads)
{
    encoderThreads = threads;
}

std::shared_ptr<ml::TextEncoder> ContextualEmbedding::encoder() const
{
    std::lock_guard lock(registryMutex);
    auto it = registry.find(m_modelFolder);
    if (it != registry.end())
        return it->second;
    size_t threads = encoderThreads.load();
    if (threads == 0)
        threads = size_t(std::clamp(QThread::idealThreadCount(), 1, 4));
    std::shared_ptr<ml::TextEncoder> loaded =
        ml::TextEncoder::load(std::filesystem::path(m_modelFolder.toStdString()), threads);
    registry.emplace(m_modelFolder, loaded);
    return loaded;
}

ContextualEmbedding::Result ContextualEmbedding::embed(const QString &text, const QString &language,
                                                       Purpose purpose) const
{
    if (!hasAssets()) {
        debugLog(
            QStringLiteral("⏳ [AI] Contextual assets MISSING for %1. Requesting download...").arg(language));
        return Result{legacyEmbedding(text, language), true};
    }
    debugLog(QStringLiteral("🧠 [AI] Using contextual model for %1").arg(language));
    try {
        const std::shared_ptr<ml::TextEncoder> model = encoder();
        const QString prefixed =
            (purpose == Purpose::Query ? QStringLiteral("query: ") : QStringLiteral("passage: ")) + text;
        const QByteArray utf8 = prefixed.toUtf8();
        const ml::TextEncoder::TokenVectors tokens =
            model->encode(std::string_view(utf8.constData(), utf8.size()));
        if (tokens.tokenCount == 0)
            return Result{};
        return Result{vectormath::meanPooled(tokens.values, tokens.tokenCount, tokens.dimension), false};
    } catch (const std::exception &error) {
        printLine(
            QStringLiteral("⚠️ Contextual embedding failed: %1").arg(QString::fromUtf8(error.what())));
        return Result{legacyEmbedding(text, language), false};
    }
}

} // namespace quelton
