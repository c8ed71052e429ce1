// The safetensors reader refuses every kind of damaged file with a clear error.
#include "MlTestSupport.h"

#include "ml/MlError.h"
#include "ml/io/SafeTensorsFile.h"
#include "ml/io/WeightSet.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quelton::ml;

namespace {

std::string fileWith(const std::string &header, size_t dataBytes, std::optional<uint64_t> declaredLength = {})
{
    std::string bytes(8, '\0');
    const uint64_t length = declaredLength.value_or(header.size());
    for (int i = 0; i < 8; ++i)
        bytes[size_t(i)] = char((length >> (8 * i)) & 0xff);
    return bytes + header + std::string(dataBytes, '\x01');
}

std::filesystem::path write(const std::string &name, const std::string &bytes)
{
    const auto path = quelton::test::scratchPath() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

} // namespace

TEST(SafeTensorsTest, readsAValidFile)
{
    const auto path =
        write("valid.safetensors", fileWith(R"({"__metadata__":{"format":"pt"},)"
                                            R"("a":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]},)"
                                            R"("b":{"dtype":"BF16","shape":[4],"data_offsets":[24,32]},)"
                                            R"("empty":{"dtype":"F16","shape":[0],"data_offsets":[32,32]}})",
                                            32));
    const auto file = SafeTensorsFile::open(path);
    ASSERT_EQ(file->tensors().size(), 3u);
    EXPECT_EQ(file->tensors().at("a").shape, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(file->tensors().at("b").dtype, DType::BF16);
    EXPECT_EQ(file->tensors().at("b").bytes.size(), 8u);
    EXPECT_EQ(file->metadata().at("format"), "pt");
}

TEST(SafeTensorsTest, refusesDamagedFiles)
{
    const std::string good = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    struct Case
    {
        const char *name;
        std::string bytes;
        const char *messagePart;
    };
    const Case cases[] = {
        {"empty file", "", "shorter than"},
        {"truncated length", std::string("\x10\0\0", 3), "shorter than"},
        {"length beyond file", fileWith(good, 8, 5000), "does not fit"},
        {"huge length", fileWith(good, 8, ~0ull), "does not fit"},
        {"zero length", fileWith("", 8, 0), "does not fit"},
        {"header not JSON", fileWith("{\"a\":", 8), "not a JSON object"},
        {"header an array", fileWith("[1,2]", 8), "not a JSON object"},
        {"unknown dtype", fileWith(R"({"a":{"dtype":"F8","shape":[2],"data_offsets":[0,2]}})", 2),
         "unknown dtype"},
        {"negative dim", fileWith(R"({"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", 8), "shape"},
        {"missing offsets", fileWith(R"({"a":{"dtype":"F32","shape":[2]}})", 8), "data_offsets"},
        {"reversed offsets", fileWith(R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8),
         "outside"},
        {"offsets past the end", fileWith(good, 4), "outside"},
        {"shape disagrees", fileWith(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8),
         "needs 12"},
        {"overflowing shape",
         fileWith(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,8]}})", 8),
         "too large"},
        {"overlap",
         fileWith(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                  R"("b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})",
                  12),
         "overlap"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write("damaged.safetensors", c.bytes);
        try {
            SafeTensorsFile::open(path);
            ADD_FAILURE() << "accepted";
        } catch (const MlError &error) {
            EXPECT_EQ(error.code(), MlErrorCode::InvalidModelFile);
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("damaged.safetensors"), std::string::npos);
        }
    }
}

TEST(SafeTensorsTest, everyTruncationOfARealModelFails)
{
    const auto source = quelton::ml::test::fixtureModels() / "qwen2-q4" / "model.safetensors";
    std::ifstream in(source, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cut inside the length field, the header, and the data (the last tensor loses bytes).
    for (size_t size : {size_t(3), size_t(20), size_t(400), bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(size);
        const auto path = write("truncated.safetensors", bytes.substr(0, size));
        EXPECT_THROW(SafeTensorsFile::open(path), MlError);
    }
}

TEST(SafeTensorsTest, missingFileIsUnreadable)
{
    try {
        SafeTensorsFile::open(quelton::test::scratchPath() / "absent.safetensors");
        ADD_FAILURE();
    } catch (const MlError &error) {
        EXPECT_EQ(error.code(), MlErrorCode::FileUnreadable);
    }
}

TEST(SafeTensorsTest, shardIndexIsChecked)
{
    const auto folder = quelton::test::scratchPath() / "sharded";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "part.safetensors", std::ios::binary)
        << fileWith(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 8);
    struct Case
    {
        const char *name;
        const char *index;
        const char *messagePart;
    };
    const Case cases[] = {
        {"valid", R"({"weight_map":{"a":"part.safetensors"}})", nullptr},
        {"path escapes the folder", R"({"weight_map":{"a":"../part.safetensors"}})", "bad file name"},
        {"tensor missing from shard", R"({"weight_map":{"a":"part.safetensors","b":"part.safetensors"}})",
         "lacks tensor 'b'"},
        {"no weight map", R"({"metadata":{}})", "weight_map"},
        {"not JSON", "{", "weight_map"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(folder / "model.safetensors.index.json") << c.index;
        if (!c.messagePart) {
            EXPECT_EQ(WeightSet::openFolder(folder).tensors().size(), 1u);
            continue;
        }
        try {
            WeightSet::openFolder(folder);
            ADD_FAILURE() << "accepted";
        } catch (const MlError &error) {
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
        }
    }
}
