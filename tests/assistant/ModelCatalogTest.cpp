// The catalogue resource and its decoding rules.
#include "AssistantTestSupport.h"
#include "assistant/ModelCatalogEntry.h"
#include "assistant/ModelService.h"
#include "core/Preferences.h"
#include "store/DebugLog.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

QJsonObject validObject()
{
    return QJsonObject{{"id", "owner/model"},      {"displayName", "Model"},
                       {"quantLabel", "4-bit"},    {"publisher", "Owner"},
                       {"task", "chatCompletion"}, {"fileSizeBytes", 2300000000.0},
                       {"contextLength", 32768},   {"supportsToolCalling", true},
                       {"recommendedMinRAMGB", 8}, {"isRecommendedDefault", false}};
}

QByteArray arrayOf(const QJsonObject &object)
{
    return QJsonDocument(QJsonArray{validObject(), object}).toJson();
}

} // namespace

TEST(ModelCatalog, BundledCatalogueDecodesWithOneDefault)
{
    Q_INIT_RESOURCE(model_catalog);
    QFile file(QStringLiteral(":/model_catalog.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto entries = decodeModelCatalog(file.readAll());
    ASSERT_EQ(entries.size(), 5);
    int defaults = 0;
    for (const auto &e : entries) {
        defaults += e.isRecommendedDefault;
        EXPECT_GT(e.fileSizeBytes, 0) << e.id.toStdString();
        EXPECT_EQ(e.task, ModelTask::ChatCompletion);
    }
    EXPECT_EQ(defaults, 1);
    EXPECT_EQ(entries.front().id, QStringLiteral("mlx-community/Qwen3-4B-4bit"));
    EXPECT_TRUE(entries.front().isRecommendedDefault);
    EXPECT_EQ(entries.front().fileSizeBytes, 2300000000LL); // beyond 32 bits
}

TEST(ModelCatalog, ValidObjectKeepsOrderAndIgnoresExtraKeys)
{
    QJsonObject second = validObject();
    second["id"] = "owner/second";
    second["somethingElse"] = QJsonArray{1, 2};
    const auto entries = decodeModelCatalog(arrayOf(second));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].id, QStringLiteral("owner/model"));
    EXPECT_EQ(entries[1].id, QStringLiteral("owner/second"));
    EXPECT_EQ(entries[0].contextLength, 32768);
    EXPECT_NE(entries[0], entries[1]);
    EXPECT_EQ(qHash(entries[0]), qHash(decodeModelCatalog(arrayOf(second))[0]));
}

TEST(ModelCatalog, AnyBadObjectFailsTheWholeCatalogue)
{
    struct Case
    {
        const char *name;
        std::function<void(QJsonObject &)> spoil;
    };
    const Case cases[] = {
        {"missing isRecommendedDefault", [](QJsonObject &o) { o.remove("isRecommendedDefault"); }},
        {"missing id", [](QJsonObject &o) { o.remove("id"); }},
        {"null publisher", [](QJsonObject &o) { o["publisher"] = QJsonValue::Null; }},
        {"number as text", [](QJsonObject &o) { o["fileSizeBytes"] = "2300000000"; }},
        {"fraction for an integer", [](QJsonObject &o) { o["contextLength"] = 1.5; }},
        {"integer beyond 32 bits", [](QJsonObject &o) { o["recommendedMinRAMGB"] = 4294967296.0; }},
        {"text for a Boolean", [](QJsonObject &o) { o["supportsToolCalling"] = "true"; }},
        {"number for a Boolean", [](QJsonObject &o) { o["isRecommendedDefault"] = 1; }},
        {"number for text", [](QJsonObject &o) { o["displayName"] = 3; }},
        {"unknown task", [](QJsonObject &o) { o["task"] = "embedding"; }},
    };
    for (const auto &c : cases) {
        QJsonObject object = validObject();
        c.spoil(object);
        EXPECT_THROW(decodeModelCatalog(arrayOf(object)), ModelCatalogError) << c.name;
    }
    EXPECT_THROW(decodeModelCatalog("{\"id\": 1}"), ModelCatalogError) << "not an array";
    EXPECT_THROW(decodeModelCatalog("[1]"), ModelCatalogError) << "element not an object";
    EXPECT_THROW(decodeModelCatalog("[{"), ModelCatalogError) << "not JSON";
    EXPECT_TRUE(decodeModelCatalog("[]").isEmpty());
}

TEST(ModelCatalog, ServiceLogsAMissingOrBrokenCatalogueAndStaysEmpty)
{
    setDiagnosticsLoggingEnabled(true);
    Preferences::instance().setValue(ModelService::ChatModelPreferenceKey, QStringLiteral("owner/model"));
    {
        ModelService::Options options;
        options.catalogPath = test::scratchDir() + QStringLiteral("/none.json");
        ModelService service(options);
        test::await(service.refreshDownloadStates());
        EXPECT_TRUE(service.entries().isEmpty());
        EXPECT_TRUE(service.downloadStates().isEmpty());
        EXPECT_TRUE(service.loadStates().isEmpty());
        EXPECT_EQ(service.chatModelID(), QStringLiteral("owner/model"));
        EXPECT_TRUE(
            test::diagnosticLogText().contains("ModelService: model_catalog.json not found in bundle"));
    }
    {
        QJsonObject object = validObject();
        object.remove("isRecommendedDefault");
        const QString path = test::scratchDir() + QStringLiteral("/model_catalog.json");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(arrayOf(object));
        file.close();
        ModelService::Options options;
        options.catalogPath = path;
        ModelService service(options);
        EXPECT_TRUE(service.entries().isEmpty());
        EXPECT_TRUE(
            test::diagnosticLogText().contains("ModelService: failed to decode model_catalog.json — "));
    }
    EXPECT_EQ(Preferences::instance().value(ModelService::ChatModelPreferenceKey).toString(),
              QStringLiteral("owner/model"));
    Preferences::instance().remove(ModelService::ChatModelPreferenceKey);
    setDiagnosticsLoggingEnabled(false);
}
