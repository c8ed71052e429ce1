#include "AssistantTestSupport.h"

#include "assistant/ModelService.h"
#include "core/AppPaths.h"
#include "core/Preferences.h"
#include "ml/MlTestSupport.h"
#include "store/DebugLog.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace quelton::test {

ModelCatalogEntry testEntry(const QString &id, bool isDefault)
{
    ModelCatalogEntry e;
    e.id = id;
    e.displayName = id.section(QLatin1Char('/'), 1);
    e.quantLabel = QStringLiteral("f32");
    e.publisher = QStringLiteral("Tests");
    e.fileSizeBytes = 100000;
    e.contextLength = 4096;
    e.supportsToolCalling = true;
    e.recommendedMinRAMGB = 1;
    e.isRecommendedDefault = isDefault;
    return e;
}

QString writeCatalog(const QList<ModelCatalogEntry> &entries)
{
    QJsonArray array;
    for (const auto &e : entries)
        array.append(QJsonObject{{"id", e.id},
                                 {"displayName", e.displayName},
                                 {"quantLabel", e.quantLabel},
                                 {"publisher", e.publisher},
                                 {"task", "chatCompletion"},
                                 {"fileSizeBytes", e.fileSizeBytes},
                                 {"contextLength", e.contextLength},
                                 {"supportsToolCalling", e.supportsToolCalling},
                                 {"recommendedMinRAMGB", e.recommendedMinRAMGB},
                                 {"isRecommendedDefault", e.isRecommendedDefault}});
    const QString path = scratchDir() + QStringLiteral("/model_catalog.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(array).toJson()) < 0)
        throw std::runtime_error("cannot write the test catalogue");
    return path;
}

void copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        if (!QFile::copy(source, target))
            throw std::runtime_error("cannot copy " + source.toStdString());
    }
}

QString fixtureModel(const QString &name)
{
    return QString::fromStdString((ml::test::fixtureModels() / name.toStdString()).string());
}

QString testModelsFolder()
{
    return AppPaths::applicationSupport() + QStringLiteral("/Quelt/models");
}

void startWithoutModels()
{
    qputenv("QUELTON_HUB_URL", "http://127.0.0.1:9/");
    QDir(testModelsFolder()).removeRecursively();
    Preferences::instance().remove(ModelService::ChatModelPreferenceKey);
}

QString installFixtureModel(const QString &name, const QString &id)
{
    const QString folder = testModelsFolder() + QLatin1Char('/') + id;
    QDir(folder).removeRecursively();
    copyFolder(fixtureModel(name), folder);
    QFile::remove(folder + QStringLiteral("/reference.safetensors"));
    return folder;
}

QString diagnosticLogText()
{
    flushDebugLog();
    QFile file(AppPaths::logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace quelton::test
