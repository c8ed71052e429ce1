#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quelton::ml {

// One array of a .npy file, widened to double.
struct NpyArray
{
    std::vector<int64_t> shape;
    std::vector<double> values; // C order
};

// A NumPy .npz archive: a zip of .npy files, read whole through libzip when
// opened. Each member's header is parsed and checked (magic, version, a
// little-endian float or integer dtype, C order, a shape whose size matches the
// data); a damaged archive or member throws MlError(InvalidModelFile) naming
// the file and the member. Members over 256 MiB are refused.
class NpzArchive
{
public:
    static NpzArchive open(const std::filesystem::path &path);

    const std::filesystem::path &path() const { return m_path; }
    bool contains(const std::string &name) const { return m_arrays.count(name) != 0; }
    // The array `name` of any shape; throws naming the file and the array when absent.
    const NpyArray &require(const std::string &name) const;
    // The array `name` (without ".npy"), checked against `shape`; throws naming
    // the file and the array when it is absent or shaped otherwise.
    const NpyArray &require(const std::string &name, const std::vector<int64_t> &shape) const;

    // Parses one .npy file's bytes; `where` names it in errors.
    static NpyArray parseNpy(const std::string &bytes, const std::string &where);

private:
    std::filesystem::path m_path;
    std::map<std::string, NpyArray> m_arrays;
};

} // namespace quelton::ml
