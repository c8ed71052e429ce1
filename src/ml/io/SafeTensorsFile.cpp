#include "ml/io/SafeTensorsFile.h"

#include "ml/MlError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace quelton::ml {

namespace {
// Real headers are a few hundred KiB; anything far beyond is a damaged length field.
constexpr uint64_t kMaxHeaderBytes = 100ull << 20;
} // namespace

int64_t TensorInfo::elementCount() const
{
    int64_t count = 1;
    for (int64_t dim : shape)
        count *= dim;
    return count;
}

std::string TensorInfo::shapeText() const
{
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::shared_ptr<const SafeTensorsFile> SafeTensorsFile::open(const std::filesystem::path &path)
{
    auto file = std::make_unique<MappedFile>(path);
    std::shared_ptr<SafeTensorsFile> tensors(new SafeTensorsFile(std::move(file)));
    tensors->parse();
    return tensors;
}

SafeTensorsFile::SafeTensorsFile(std::unique_ptr<MappedFile> file) : m_file(std::move(file)) {}

void SafeTensorsFile::parse()
{
    const auto bytes = m_file->bytes();
    auto fail = [&](const std::string &fault) {
        throw MlError(MlErrorCode::InvalidModelFile,
                      "Damaged weights file " + path().string() + ": " + fault);
    };
    if (bytes.size() < 8)
        fail("file is shorter than its 8-byte header length");
    uint64_t headerSize = 0;
    for (int i = 7; i >= 0; --i)
        headerSize = (headerSize << 8) | uint64_t(std::to_integer<uint8_t>(bytes[size_t(i)]));
    if (headerSize == 0 || headerSize > kMaxHeaderBytes || headerSize > bytes.size() - 8)
        fail("header length " + std::to_string(headerSize) + " does not fit the file of " +
             std::to_string(bytes.size()) + " bytes");
    const char *headerText = reinterpret_cast<const char *>(bytes.data() + 8);
    const auto header = nlohmann::json::parse(headerText, headerText + headerSize, nullptr, false);
    if (header.is_discarded() || !header.is_object())
        fail("header is not a JSON object");

    const auto data = bytes.subspan(8 + headerSize);
    struct Range
    {
        uint64_t begin, end;
        const std::string *name;
    };
    std::vector<Range> ranges;
    for (const auto &[name, entry] : header.items()) {
        if (name == "__metadata__") {
            if (!entry.is_object())
                fail("__metadata__ is not an object");
            for (const auto &[key, value] : entry.items())
                if (value.is_string())
                    m_metadata[key] = value.get<std::string>();
            continue;
        }
        const std::string where = "tensor '" + name + "': ";
        if (!entry.is_object())
            fail(where + "entry is not an object");
        const auto dtypeIt = entry.find("dtype");
        const auto shapeIt = entry.find("shape");
        const auto offsetsIt = entry.find("data_offsets");
        if (dtypeIt == entry.end() || !dtypeIt->is_string())
            fail(where + "missing dtype");
        if (shapeIt == entry.end() || !shapeIt->is_array())
            fail(where + "missing shape");
        if (offsetsIt == entry.end() || !offsetsIt->is_array() || offsetsIt->size() != 2 ||
            !(*offsetsIt)[0].is_number_unsigned() || !(*offsetsIt)[1].is_number_unsigned())
            fail(where + "data_offsets must be two non-negative integers");
        TensorInfo info;
        info.dtype = dtypeFromName(dtypeIt->get<std::string>());
        if (info.dtype == DType::Invalid)
            fail(where + "unknown dtype " + dtypeIt->get<std::string>());
        uint64_t elements = 1;
        for (const auto &dim : *shapeIt) {
            if (!dim.is_number_unsigned())
                fail(where + "shape holds a value that is not a non-negative integer");
            const uint64_t value = dim.get<uint64_t>();
            if (value > (uint64_t(1) << 40) || (value && elements > (uint64_t(1) << 50) / value))
                fail(where + "shape is too large");
            elements *= value;
            info.shape.push_back(int64_t(value));
        }
        const uint64_t begin = (*offsetsIt)[0].get<uint64_t>();
        const uint64_t end = (*offsetsIt)[1].get<uint64_t>();
        if (begin > end || end > data.size())
            fail(where + "data_offsets [" + std::to_string(begin) + ", " + std::to_string(end) +
                 "] lie outside the data area of " + std::to_string(data.size()) + " bytes");
        if (elements * dtypeSize(info.dtype) != end - begin)
            fail(where + "shape " + info.shapeText() + " of " + std::string(dtypeName(info.dtype)) +
                 " needs " + std::to_string(elements * dtypeSize(info.dtype)) + " bytes, offsets give " +
                 std::to_string(end - begin));
        info.bytes = data.subspan(begin, end - begin);
        auto [it, inserted] = m_tensors.emplace(name, std::move(info));
        ranges.push_back({begin, end, &it->first});
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].begin < ranges[i - 1].end)
            fail("tensors '" + *ranges[i - 1].name + "' and '" + *ranges[i].name + "' overlap");
}

} // namespace quelton::ml
