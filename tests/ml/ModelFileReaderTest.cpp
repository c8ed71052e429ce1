// Files of a model folder that are not what they claim: special files and oversized ones
// must give a clear error at once, never a hang or a huge allocation.
#include "ml/io/ModelFileReader.h"
#include "ml/MlError.h"
#include "ml/io/SafeTensorsFile.h"
#include "ml/models/DecoderModel.h"
#include "ml/text/Tokenizer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

using namespace quelton::ml;
namespace fs = std::filesystem;

namespace {

MlError errorOf(const std::function<void()> &load)
{
    try {
        load();
    } catch (const MlError &error) {
        return error;
    }
    return MlError(MlErrorCode::None, "no error");
}

} // namespace

TEST(ModelFileReaderTest, specialAndOversizedFilesAreRefused)
{
    const fs::path folder = quelton::test::scratchPath();
    const struct
    {
        const char *name;
        std::function<void(const fs::path &)> make;
        std::string error;
    } cases[] = {
        {"link to /dev/zero", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); },
         "not a regular file"},
        {"FIFO", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"folder", [](const fs::path &p) { fs::create_directory(p); }, "not a regular file"},
        {"sparse 100 MB file",
         [](const fs::path &p) {
             std::ofstream(p).close();
             fs::resize_file(p, 100u << 20);
         },
         "more than"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path model = folder / c.name;
        fs::create_directories(model);
        c.make(model / "config.json");
        c.make(model / "tokenizer.json");
        c.make(model / "model.safetensors");
        for (const auto &[what, load] : std::vector<std::pair<const char *, std::function<void()>>>{
                 {"config", [&] { DecoderModel::loadFolder(model); }},
                 {"tokenizer", [&] { Tokenizer::load(model); }},
             }) {
            SCOPED_TRACE(what);
            const MlError error = errorOf(load);
            EXPECT_EQ(error.code(), MlErrorCode::InvalidModelFile) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
        if (std::string(c.name) != "sparse 100 MB file") {
            // Weights are mapped, not read, so their size is not capped; their type is.
            EXPECT_THROW(SafeTensorsFile::open(model / "model.safetensors"), MlError);
        }
    }
}

TEST(ModelFileReaderTest, missingAndMalformedFiles)
{
    const fs::path folder = quelton::test::scratchPath();
    EXPECT_EQ(ModelFileReader::readText(folder / "absent.json", false), std::nullopt);
    EXPECT_EQ(errorOf([&] { ModelFileReader::readText(folder / "absent.json", true); }).code(),
              MlErrorCode::FileUnreadable);
    std::ofstream(folder / "bad.json") << "{\"a\": [1, 2";
    const MlError bad = errorOf([&] { ModelFileReader::readJson(folder / "bad.json", true); });
    EXPECT_EQ(bad.code(), MlErrorCode::InvalidModelFile);
    EXPECT_NE(std::string(bad.what()).find("bad.json is not valid JSON"), std::string::npos) << bad.what();
    std::ofstream(folder / "deep.json") << std::string(100, '[') << std::string(100, ']');
    EXPECT_NE(std::string(errorOf([&] { ModelFileReader::readJson(folder / "deep.json", true); }).what())
                  .find("nests deeper"),
              std::string::npos);
    std::ofstream(folder / "fine.json") << std::string(ModelFileReader::kMaxJsonDepth, '[')
                                        << std::string(ModelFileReader::kMaxJsonDepth, ']');
    EXPECT_NO_THROW(ModelFileReader::readJson(folder / "fine.json", true));
}
