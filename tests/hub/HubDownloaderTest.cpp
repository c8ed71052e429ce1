#include "platform/hub/QueltHubDownloader.h"
#include "platform/hub/QueltHubDownloaderError.h"
#include "support/AwaitTask.h"
#include "support/StandInHub.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

using Kind = QueltHubDownloaderError::Kind;

const QString kRepo = QStringLiteral("acme/tiny-model");
const QStringList kModelPatterns{QStringLiteral("*.json"), QStringLiteral("*.safetensors"),
                                 QStringLiteral("*.jinja")};

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data)
        c = char(generator.bounded(256));
    return data;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesUnder(const QString &folder)
{
    QStringList result;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        result << QDir(folder).relativeFilePath(it.next());
    result.sort();
    return result;
}

// The hub's repository: plain files, a large file in the root, one in a
// subfolder, a file that no pattern selects.
class HubDownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hubRoot = scratchDir();
        repoSource = hubRoot + QLatin1Char('/') + kRepo;
        files = {
            {QStringLiteral("config.json"), R"({"model_type": "bert", "hidden_size": 8})"},
            {QStringLiteral("tokenizer.json"), randomBytes(3000, 1).toBase64()},
            {QStringLiteral("model.safetensors"), randomBytes(300 * 1024, 2)},
            {QStringLiteral("onnx/config.json"), R"({"nested": true})"},
            {QStringLiteral("onnx/extra.safetensors"), randomBytes(20 * 1024, 3)},
            {QStringLiteral("chat_template.jinja"), "{{ messages }}"},
            {QStringLiteral("README.md"), "not selected"},
            {QStringLiteral("Config.JSON.bak"), "not selected"},
        };
        for (const auto &[path, data] : files)
            writeFile(repoSource + QLatin1Char('/') + path, data);
        destination = scratchDir();
    }

    void startHub(StandInHub::Options options = {})
    {
        options.root = hubRoot;
        hub = std::make_unique<StandInHub>(options);
        ASSERT_TRUE(hub->isRunning());
    }

    QueltHubDownloader downloader() const { return QueltHubDownloader(destination, hub->url()); }

    QString localFolder() const { return destination + QLatin1Char('/') + kRepo; }

    // Runs a download; returns the error kind (None on success).
    Kind runDownload(QueltHubDownloader loader, QStringList patterns = kModelPatterns, bool refresh = false,
                     std::optional<QString> revision = std::nullopt, CancelToken cancel = {})
    {
        try {
            const QString folder = awaitTask(loader.download(
                kRepo, revision, patterns, refresh,
                [this](const std::shared_ptr<HubDownloadProgress> &p) {
                    ++progressCalls;
                    progress = p;
                    if (onProgressChange)
                        QObject::connect(p.get(), &HubDownloadProgress::changed,
                                         [this](qint64 completed, qint64) { onProgressChange(completed); });
                },
                cancel));
            EXPECT_EQ(folder, localFolder());
            return Kind::None;
        } catch (const QueltHubDownloaderError &error) {
            lastError = error.description();
            lastStatus = error.httpStatus();
            return error.kind();
        }
    }

    // Requests of one server whose path contains `part`.
    QJsonArray requests(const QString &server, const QString &part = {}) const
    {
        QJsonArray result;
        for (const QJsonValue &value : hub->requestLog()) {
            const QJsonObject entry = value.toObject();
            if (entry.value(QLatin1String("server")).toString() == server &&
                entry.value(QLatin1String("path")).toString().contains(part))
                result.append(entry);
        }
        return result;
    }

    QString hubRoot;
    QString repoSource;
    QString destination;
    std::vector<std::pair<QString, QByteArray>> files;
    std::unique_ptr<StandInHub> hub;
    std::shared_ptr<HubDownloadProgress> progress;
    int progressCalls = 0;
    std::function<void(qint64)> onProgressChange;
    QString lastError;
    int lastStatus = 0;
};

TEST_F(HubDownloaderTest, DownloadsSelectedFilesAcrossPagesAndRedirects)
{
    startHub({.pageSize = 3, .lfsMinSize = 100 * 1024, .token = QStringLiteral("hub-secret")});
    QueltHubDownloader loader = downloader();
    loader.setAccessToken(QStringLiteral("hub-secret"));
    ASSERT_EQ(runDownload(loader), Kind::None) << lastError.toStdString();

    const QStringList expected{
        QStringLiteral("chat_template.jinja"),    QStringLiteral("config.json"),
        QStringLiteral("model.safetensors"),      QStringLiteral("onnx/config.json"),
        QStringLiteral("onnx/extra.safetensors"), QStringLiteral("tokenizer.json"),
    };
    EXPECT_EQ(filesUnder(localFolder()), expected);
    qint64 total = 0;
    for (const auto &[path, data] : files) {
        if (expected.contains(path)) {
            EXPECT_EQ(readFile(localFolder() + QLatin1Char('/') + path), data) << path.toStdString();
            total += data.size();
        }
    }
    EXPECT_EQ(progressCalls, 1);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->total(), total);
    EXPECT_EQ(progress->completed(), total);

    // More than one page was read, with revision "main".
    const QJsonArray pages = requests(QStringLiteral("hub"), QStringLiteral("/tree/"));
    EXPECT_EQ(pages.size(), 3); // nine entries, three a page
    for (const QJsonValue &page : pages)
        EXPECT_TRUE(page[QLatin1String("path")].toString().startsWith(
            QLatin1String("/api/models/acme/tiny-model/tree/main")));
    // Large files came from the storage host on another port, without the
    // token; the hub itself always got it.
    const QJsonArray stored = requests(QStringLiteral("storage"));
    ASSERT_EQ(stored.size(), 2);
    for (const QJsonValue &request : stored)
        EXPECT_FALSE(request[QLatin1String("authorization")].toBool());
    for (const QJsonValue &request : requests(QStringLiteral("hub")))
        EXPECT_TRUE(request[QLatin1String("authorization")].toBool());
}

TEST_F(HubDownloaderTest, SecondDownloadOfACompleteFolderTransfersNothing)
{
    startHub({.lfsMinSize = 100 * 1024});
    ASSERT_EQ(runDownload(downloader()), Kind::None) << lastError.toStdString();
    const qsizetype resolvesBefore = requests(QStringLiteral("hub"), QStringLiteral("/resolve/")).size();

    ASSERT_EQ(runDownload(downloader()), Kind::None) << lastError.toStdString();
    EXPECT_EQ(requests(QStringLiteral("hub"), QStringLiteral("/resolve/")).size(), resolvesBefore);
    // The list is asked for every time; skipped files count as done.
    EXPECT_EQ(requests(QStringLiteral("hub"), QStringLiteral("/tree/")).size(), 2);
    EXPECT_EQ(progress->completed(), progress->total());

    // A file of another size is fetched again and replaced; with the refresh
    // flag every selected file is.
    writeFile(localFolder() + QStringLiteral("/config.json"), "{}");
    ASSERT_EQ(runDownload(downloader()), Kind::None) << lastError.toStdString();
    EXPECT_EQ(requests(QStringLiteral("hub"), QStringLiteral("/resolve/")).size(), resolvesBefore + 1);
    EXPECT_EQ(readFile(localFolder() + QStringLiteral("/config.json")), files[0].second);

    ASSERT_EQ(runDownload(downloader(), kModelPatterns, true), Kind::None) << lastError.toStdString();
    EXPECT_EQ(requests(QStringLiteral("hub"), QStringLiteral("/resolve/")).size(), 2 * resolvesBefore + 1);
}

TEST_F(HubDownloaderTest, PatternsMatchWholeLastComponentCaseSensitively)
{
    startHub();
    ASSERT_EQ(runDownload(downloader(), {QStringLiteral("config.json")}), Kind::None)
        << lastError.toStdString();
    EXPECT_EQ(filesUnder(localFolder()),
              (QStringList{QStringLiteral("config.json"), QStringLiteral("onnx/config.json")}));

    struct Case
    {
        const char *name;
        const char *pattern;
        bool matches;
    };
    const Case cases[] = {
        {"config.json", "config.json", true},
        {"my_config.json", "config.json", false},
        {"Config.json", "config.json", false},
        {"chat.jinja", "*.jinja", true},
        {".jinja", "*.jinja", true},
        {"chat.jinja.bak", "*.jinja", false},
        {"model-00001-of-00002.safetensors", "model-*-of-*.safetensors", true},
        {"a1.bin", "a?.bin", true},
        {"a.bin", "a?.bin", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*c", false},
        {"anything", "*", true},
        {"", "*", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QueltHubDownloader::matchesPattern(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)),
                  c.matches)
            << c.name << " ~ " << c.pattern;
}

TEST_F(HubDownloaderTest, NoSelectedFileGivesTotalOfOne)
{
    startHub();
    ASSERT_EQ(runDownload(downloader(), {QStringLiteral("*.gguf")}), Kind::None) << lastError.toStdString();
    EXPECT_EQ(progress->total(), 1);
    EXPECT_EQ(progress->completed(), 0);
    EXPECT_TRUE(QDir(localFolder()).exists());
    EXPECT_TRUE(filesUnder(localFolder()).isEmpty());
}

TEST_F(HubDownloaderTest, CorruptedBodyKeepsTheOlderCopy)
{
    for (const QString &path : {QStringLiteral("tokenizer.json"), QStringLiteral("model.safetensors")}) {
        SCOPED_TRACE(path.toStdString());
        startHub({.lfsMinSize = 100 * 1024});
        QDir(destination).removeRecursively();
        writeFile(localFolder() + QLatin1Char('/') + path, "older copy");
        ASSERT_TRUE(hub->setFaults({{QStringLiteral("corrupt"), QJsonArray{path}}}));
        EXPECT_EQ(runDownload(downloader(), {path}), Kind::Verification);
        EXPECT_TRUE(lastError.contains(path));
        EXPECT_EQ(readFile(localFolder() + QLatin1Char('/') + path), "older copy");
        EXPECT_EQ(filesUnder(localFolder()), QStringList{path}) << "no temporary file left";
    }
}

TEST_F(HubDownloaderTest, HttpFailuresFailTheDownload)
{
    startHub();
    // An unknown repository: the list answers 404, only the folder is made.
    try {
        awaitTask(
            downloader().download(QStringLiteral("acme/missing"), std::nullopt, kModelPatterns, false, {}));
        FAIL() << "no error";
    } catch (const QueltHubDownloaderError &error) {
        EXPECT_EQ(error.kind(), Kind::HttpError);
        EXPECT_EQ(error.httpStatus(), 404);
        EXPECT_EQ(
            error.description(),
            QStringLiteral("HTTP 404 while downloading %1api/models/acme/missing/tree/main?recursive=true")
                .arg(hub->url().toString()));
    }
    EXPECT_EQ(QDir(destination + QStringLiteral("/acme")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("missing")});
    EXPECT_TRUE(filesUnder(destination).isEmpty());

    // A file the hub refuses: files before it stay, nothing after it is asked.
    ASSERT_TRUE(
        hub->setFaults({{QStringLiteral("status"), QJsonObject{{QStringLiteral("tokenizer.json"), 403}}}}));
    EXPECT_EQ(runDownload(downloader(), {QStringLiteral("*.json")}), Kind::HttpError);
    EXPECT_EQ(lastStatus, 403);
    EXPECT_EQ(filesUnder(localFolder()), QStringList{QStringLiteral("config.json")});
    EXPECT_TRUE(requests(QStringLiteral("hub"), QStringLiteral("onnx")).isEmpty());
}

TEST_F(HubDownloaderTest, UnsafeListedPathsAreRefused)
{
    startHub();
    const char *paths[] = {"../evil.json", "/etc/evil.json", "onnx/../../evil.json", "a//evil.json",
                           "./evil.json",  "a\\evil.json",   "onnx/./evil.json"};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        const QJsonObject entry{{QStringLiteral("type"), QStringLiteral("file")},
                                {QStringLiteral("path"), QString::fromUtf8(path)},
                                {QStringLiteral("size"), 2}};
        ASSERT_TRUE(hub->setFaults({{QStringLiteral("extra_entries"), QJsonArray{entry}}}));
        EXPECT_EQ(runDownload(downloader(), {QStringLiteral("*.json")}), Kind::UnsafePath);
        EXPECT_TRUE(requests(QStringLiteral("hub"), QStringLiteral("/resolve/")).isEmpty());
    }
    EXPECT_FALSE(QFile::exists(destination + QStringLiteral("/acme/evil.json")));
    EXPECT_FALSE(QFile::exists(destination + QStringLiteral("/evil.json")));

    // A symbolic link in the local folder cannot carry a file out of it.
    ASSERT_TRUE(hub->setFaults({}));
    const QString outside = scratchDir();
    QDir().mkpath(localFolder());
    ASSERT_TRUE(QFile::link(outside, localFolder() + QStringLiteral("/onnx")));
    EXPECT_EQ(runDownload(downloader(), {QStringLiteral("config.json")}), Kind::UnsafePath);
    EXPECT_TRUE(filesUnder(outside).isEmpty());
}

TEST_F(HubDownloaderTest, RepositoryIdsAndAddressesAreChecked)
{
    startHub();
    const char *badIds[] = {"",      "owner",       "a/b/c", "../x",    "a/..",
                            "a b/c", "owner/na%me", "/abs",  "a/b?x=1", "a/.hidden"};
    for (const char *id : badIds) {
        SCOPED_TRACE(id);
        try {
            awaitTask(downloader().download(QString::fromUtf8(id), std::nullopt, kModelPatterns, false, {}));
            ADD_FAILURE() << "no error";
        } catch (const QueltHubDownloaderError &error) {
            EXPECT_EQ(error.kind(), Kind::InvalidRepositoryID);
            EXPECT_EQ(error.description(),
                      QStringLiteral("Invalid Hugging Face repository id: '%1'").arg(QString::fromUtf8(id)));
        }
    }
    EXPECT_TRUE(hub->requestLog().isEmpty());

    // The revision is one encoded segment, file paths are encoded per segment.
    ASSERT_EQ(runDownload(downloader(), {QStringLiteral("config.json")}, false, QStringLiteral("refs/pr/1")),
              Kind::None)
        << lastError.toStdString();
    EXPECT_EQ(requests(QStringLiteral("hub"), QStringLiteral("/tree/refs%2Fpr%2F1?recursive=true")).size(),
              1);
    EXPECT_EQ(
        requests(QStringLiteral("hub"), QStringLiteral("/resolve/refs%2Fpr%2F1/onnx/config.json")).size(), 1);

    // Plain http only to this computer; page links stay on the hub's host.
    EXPECT_FALSE(QueltHubDownloader::isAllowedAddress(QUrl(QStringLiteral("http://example.com/"))));
    EXPECT_TRUE(QueltHubDownloader::isAllowedAddress(QUrl(QStringLiteral("https://example.com/"))));
    EXPECT_TRUE(QueltHubDownloader::isAllowedAddress(QUrl(QStringLiteral("http://[::1]:8080/"))));
    QueltHubDownloader plain(destination, QUrl(QStringLiteral("http://example.com/")));
    EXPECT_EQ(runDownload(plain), Kind::UnsafeAddress);
    ASSERT_TRUE(hub->setFaults(
        {{QStringLiteral("next_link"), hub->storageUrl().toString() + QStringLiteral("page2")}}));
    EXPECT_EQ(runDownload(downloader()), Kind::UnsafeAddress);
}

TEST_F(HubDownloaderTest, CancellingASlowBodyLeavesNoFile)
{
    startHub({.lfsMinSize = 100 * 1024});
    ASSERT_TRUE(hub->setFaults({{QStringLiteral("slow"), QJsonArray{QStringLiteral("model.safetensors")}}}));
    // Cancel once the first bytes of the slow file have arrived.
    CancelToken cancel;
    bool cancelled = false;
    onProgressChange = [&](qint64 completed) {
        if (completed > qint64(files[0].second.size())) {
            cancel.cancel();
            cancelled = true;
        }
    };
    EXPECT_EQ(runDownload(downloader(), {QStringLiteral("*.safetensors"), QStringLiteral("config.json")},
                          false, std::nullopt, cancel),
              Kind::Cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(QFile::exists(localFolder() + QStringLiteral("/model.safetensors")));
    EXPECT_EQ(filesUnder(localFolder()), QStringList{QStringLiteral("config.json")});
}

} // namespace
