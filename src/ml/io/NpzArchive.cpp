#include "ml/io/NpzArchive.h"

#include "ml/MlError.h"

#include <zip.h>

#include <cstring>
#include <memory>
#include <regex>

namespace quelton::ml {

namespace {

constexpr uint64_t kMaxMemberBytes = uint64_t(256) << 20;

[[noreturn]] void invalid(const std::string &message)
{
    throw MlError(MlErrorCode::InvalidModelFile, message);
}

struct ArchiveCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct MemberCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

std::string shapeText(const std::vector<int64_t> &shape)
{
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// The value of `key` in the header dictionary, as written by numpy.
std::string headerField(const std::string &header, const std::string &key, const std::string &where)
{
    const std::regex pattern("'" + key + "'\\s*:\\s*('[^']*'|True|False|\\([^)]*\\))");
    std::smatch match;
    if (!std::regex_search(header, match, pattern))
        invalid(where + ": .npy header lacks '" + key + "'");
    return match[1].str();
}

} // namespace

NpyArray NpzArchive::parseNpy(const std::string &bytes, const std::string &where)
{
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0)
        invalid(where + ": not a .npy file");
    const int major = static_cast<unsigned char>(bytes[6]);
    size_t headerLength = 0, offset = 0;
    if (major == 1) {
        headerLength = static_cast<unsigned char>(bytes[8]) | size_t(static_cast<unsigned char>(bytes[9]))
                                                                  << 8;
        offset = 10;
    } else if (major == 2 || major == 3) {
        if (bytes.size() < 12)
            invalid(where + ": truncated .npy header");
        uint32_t length;
        std::memcpy(&length, bytes.data() + 8, 4);
        headerLength = length;
        offset = 12;
    } else {
        invalid(where + ": unsupported .npy version " + std::to_string(major));
    }
    if (bytes.size() < offset + headerLength)
        invalid(where + ": truncated .npy header");
    const std::string header = bytes.substr(offset, headerLength);
    const size_t dataStart = offset + headerLength;

    const std::string descr = headerField(header, "descr", where);
    if (headerField(header, "fortran_order", where) != "False")
        invalid(where + ": Fortran-ordered arrays are not supported");
    NpyArray array;
    const std::string dims = headerField(header, "shape", where);
    static const std::regex number("\\d+");
    for (auto it = std::sregex_iterator(dims.begin(), dims.end(), number); it != std::sregex_iterator();
         ++it) {
        const auto dim = std::stoull(it->str());
        if (dim > kMaxMemberBytes)
            invalid(where + ": dimension too large");
        array.shape.push_back(int64_t(dim));
    }
    uint64_t count = 1;
    for (int64_t dim : array.shape) {
        count *= uint64_t(dim);
        if (count > kMaxMemberBytes)
            invalid(where + ": array too large");
    }
    size_t itemSize = 0;
    if (descr == "'<f8'" || descr == "'<i8'")
        itemSize = 8;
    else if (descr == "'<f4'" || descr == "'<i4'")
        itemSize = 4;
    else
        invalid(where + ": unsupported dtype " + descr);
    if (bytes.size() - dataStart != count * itemSize)
        invalid(where + ": data holds " + std::to_string(bytes.size() - dataStart) + " bytes, shape " +
                shapeText(array.shape) + " needs " + std::to_string(count * itemSize));
    array.values.resize(count);
    const char *data = bytes.data() + dataStart;
    for (size_t i = 0; i < count; ++i) {
        if (descr == "'<f8'") {
            std::memcpy(&array.values[i], data + 8 * i, 8);
        } else if (descr == "'<f4'") {
            float value;
            std::memcpy(&value, data + 4 * i, 4);
            array.values[i] = value;
        } else if (descr == "'<i8'") {
            int64_t value;
            std::memcpy(&value, data + 8 * i, 8);
            array.values[i] = double(value);
        } else {
            int32_t value;
            std::memcpy(&value, data + 4 * i, 4);
            array.values[i] = value;
        }
    }
    return array;
}

NpzArchive NpzArchive::open(const std::filesystem::path &path)
{
    NpzArchive archive;
    archive.m_path = path;
    int error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) {
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const std::string reason = zip_error_strerror(&details);
        zip_error_fini(&details);
        const bool missing = error == ZIP_ER_NOENT || error == ZIP_ER_OPEN;
        throw MlError(missing ? MlErrorCode::FileUnreadable : MlErrorCode::InvalidModelFile,
                      path.string() + ": " + reason);
    }
    const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE))
            invalid(path.string() + ": unreadable member " + std::to_string(i));
        std::string name = stat.name;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".npy") != 0)
            continue;
        const std::string where = path.string() + ": " + name;
        if (stat.size > kMaxMemberBytes)
            invalid(where + ": member too large");
        std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(zip.get(), zip_uint64_t(i), 0));
        if (!member)
            invalid(where + ": " + zip_strerror(zip.get()));
        std::string bytes(size_t(stat.size), '\0');
        const zip_int64_t read = zip_fread(member.get(), bytes.data(), stat.size);
        // The checksum is compared when the member's end is read.
        char extra;
        if (read < 0 || zip_uint64_t(read) != stat.size || zip_fread(member.get(), &extra, 1) != 0)
            invalid(where + ": damaged member (" + zip_file_strerror(member.get()) + ")");
        archive.m_arrays[name.substr(0, name.size() - 4)] = parseNpy(bytes, where);
    }
    return archive;
}

const NpyArray &NpzArchive::require(const std::string &name) const
{
    const auto it = m_arrays.find(name);
    if (it == m_arrays.end())
        invalid(m_path.string() + ": the array '" + name + "' is missing");
    return it->second;
}

const NpyArray &NpzArchive::require(const std::string &name, const std::vector<int64_t> &shape) const
{
    const auto it = m_arrays.find(name);
    if (it == m_arrays.end())
        invalid(m_path.string() + ": the array '" + name + "' is missing");
    if (it->second.shape != shape)
        invalid(m_path.string() + ": the array '" + name + "' has shape " + shapeText(it->second.shape) +
                ", expected " + shapeText(shape));
    return it->second;
}

} // namespace quelton::ml
