#include "ml/io/WeightSet.h"

#include "ml/io/ModelFileReader.h"

#include "ml/MlError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>

namespace quelton::ml {

namespace {
[[noreturn]] void fail(const std::string &message)
{
    throw MlError(MlErrorCode::InvalidModelFile, message);
}

// Shard names come from a downloaded file: accept plain names in the folder only.
bool isPlainFileName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}
} // namespace

WeightSet WeightSet::openFolder(const std::filesystem::path &folder)
{
    WeightSet set;
    const auto indexPath = folder / "model.safetensors.index.json";
    std::error_code error;
    if (std::filesystem::exists(indexPath, error)) {
        const auto index = nlohmann::json::parse(*ModelFileReader::readText(indexPath, true), nullptr, false);
        if (index.is_discarded() || !index.is_object() || !index.contains("weight_map") ||
            !index["weight_map"].is_object())
            fail("Damaged shard index " + indexPath.string() + ": no \"weight_map\" object");
        std::map<std::string, std::string> expected;
        std::set<std::string> shards;
        for (const auto &[tensor, shard] : index["weight_map"].items()) {
            if (!shard.is_string() || !isPlainFileName(shard.get<std::string>()))
                fail("Damaged shard index " + indexPath.string() + ": bad file name for '" + tensor + "'");
            expected[tensor] = shard.get<std::string>();
            shards.insert(shard.get<std::string>());
        }
        for (const auto &shard : shards)
            set.addFile(SafeTensorsFile::open(folder / shard));
        for (const auto &[tensor, shard] : expected)
            if (!set.contains(tensor))
                fail("Shard " + shard + " lacks tensor '" + tensor + "' listed in " + indexPath.string());
        return set;
    }
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".safetensors")
            files.push_back(entry.path());
    if (error)
        throw MlError(MlErrorCode::FileUnreadable, "Cannot list " + folder.string() + ": " + error.message());
    if (files.empty())
        throw MlError(MlErrorCode::FileUnreadable, "No .safetensors file in " + folder.string());
    std::sort(files.begin(), files.end());
    for (const auto &file : files)
        set.addFile(SafeTensorsFile::open(file));
    return set;
}

void WeightSet::addFile(std::shared_ptr<const SafeTensorsFile> file)
{
    for (const auto &[name, info] : file->tensors())
        if (!m_tensors.emplace(name, info).second)
            fail("Tensor '" + name + "' appears twice (again in " + file->path().string() + ")");
    m_files.push_back(std::move(file));
}

void WeightSet::addOwned(const std::string &name, DType dtype, std::vector<int64_t> shape,
                         std::vector<std::byte> bytes)
{
    auto buffer = std::make_shared<const std::vector<std::byte>>(std::move(bytes));
    TensorInfo info{dtype, std::move(shape), std::span<const std::byte>(buffer->data(), buffer->size())};
    if (uint64_t(info.elementCount()) * dtypeSize(dtype) != buffer->size())
        throw MlError(MlErrorCode::InvalidArgument, "Tensor '" + name + "' has the wrong byte count");
    if (!m_tensors.emplace(name, std::move(info)).second)
        fail("Tensor '" + name + "' appears twice");
    m_buffers.push_back(std::move(buffer));
}

const TensorInfo *WeightSet::find(const std::string &name) const
{
    const auto it = m_tensors.find(name);
    return it == m_tensors.end() ? nullptr : &it->second;
}

const TensorInfo &WeightSet::require(const std::string &name) const
{
    if (const auto *info = find(name))
        return *info;
    fail("Model weights lack the tensor '" + name + "'");
}

uint64_t WeightSet::totalBytes() const
{
    uint64_t total = 0;
    for (const auto &[name, info] : m_tensors)
        total += info.bytes.size();
    return total;
}

} // namespace quelton::ml
