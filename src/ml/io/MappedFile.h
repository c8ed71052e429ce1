#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace quelton::ml {

// A read-only memory map of a whole file, unmapped on destruction.
// Immutable after construction: safe to read from any thread.
class MappedFile
{
public:
    // Throws MlError(FileUnreadable) when the file cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path &path);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    std::span<const std::byte> bytes() const { return {m_data, m_size}; }
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
    const std::byte *m_data = nullptr;
    size_t m_size = 0;
};

} // namespace quelton::ml
