#pragma once

#include "ml/io/SafeTensorsFile.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quelton::ml {

// All named tensors of one model, from one or several safetensors files or from
// buffers made in memory (benchmarks). Immutable once built; safe to share
// between threads.
class WeightSet
{
public:
    // Opens the weights of a model folder: the shards listed by
    // "model.safetensors.index.json" when present, else every "*.safetensors"
    // file directly in the folder. Throws MlError on a missing, damaged or
    // inconsistent file.
    static WeightSet openFolder(const std::filesystem::path &folder);

    // Adds every tensor of an opened file. Throws on a name already present.
    void addFile(std::shared_ptr<const SafeTensorsFile> file);
    // Adds one tensor that owns its bytes.
    void addOwned(const std::string &name, DType dtype, std::vector<int64_t> shape,
                  std::vector<std::byte> bytes);

    const TensorInfo *find(const std::string &name) const;
    // Throws MlError(InvalidModelFile) naming the tensor when it is absent.
    const TensorInfo &require(const std::string &name) const;
    bool contains(const std::string &name) const { return find(name) != nullptr; }
    const std::map<std::string, TensorInfo> &tensors() const { return m_tensors; }
    // Total bytes of all tensors.
    uint64_t totalBytes() const;

private:
    std::map<std::string, TensorInfo> m_tensors;
    std::vector<std::shared_ptr<const SafeTensorsFile>> m_files;
    std::vector<std::shared_ptr<const std::vector<std::byte>>> m_buffers;
};

} // namespace quelton::ml
