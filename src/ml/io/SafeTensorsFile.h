#pragma once

#include "ml/io/MappedFile.h"
#include "ml/tensor/DType.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quelton::ml {

// One tensor of a weights file: its type, shape and bytes. The bytes belong to
// whoever keeps the owning file (or buffer) alive.
struct TensorInfo
{
    DType dtype = DType::Invalid;
    std::vector<int64_t> shape;
    std::span<const std::byte> bytes;

    int64_t elementCount() const;
    std::string shapeText() const; // "[3, 4]"
};

// A mapped .safetensors file, checked completely when opened: header length,
// header JSON, every dtype and shape, every offset inside the data area, no two
// tensors overlapping, byte counts matching shapes. A damaged file throws
// MlError(InvalidModelFile) with the file name and the fault; it never crashes.
// Immutable after opening: safe to read from any thread.
class SafeTensorsFile
{
public:
    static std::shared_ptr<const SafeTensorsFile> open(const std::filesystem::path &path);

    const std::map<std::string, TensorInfo> &tensors() const { return m_tensors; }
    const std::map<std::string, std::string> &metadata() const { return m_metadata; }
    const std::filesystem::path &path() const { return m_file->path(); }

private:
    explicit SafeTensorsFile(std::unique_ptr<MappedFile> file);
    void parse();

    std::unique_ptr<MappedFile> m_file;
    std::map<std::string, TensorInfo> m_tensors;
    std::map<std::string, std::string> m_metadata;
};

} // namespace quelton::ml
