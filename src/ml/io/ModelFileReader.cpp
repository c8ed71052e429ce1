#include "ml/io/ModelFileReader.h"

#include "ml/MlError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace quelton::ml {

namespace {

struct FileDescriptor
{
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

[[noreturn]] void invalid(const std::filesystem::path &path, const std::string &why)
{
    throw MlError(MlErrorCode::InvalidModelFile, path.filename().string() + " " + why);
}

struct TooDeep
{};

} // namespace

std::optional<std::string> ModelFileReader::readText(const std::filesystem::path &path, bool required,
                                                     size_t maxBytes)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT && !required)
            return std::nullopt;
        throw MlError(MlErrorCode::FileUnreadable,
                      "Cannot open " + path.string() + ": " + std::strerror(errno));
    }
    struct stat info
    {};
    if (::fstat(file.fd, &info) != 0)
        throw MlError(MlErrorCode::FileUnreadable,
                      "Cannot inspect " + path.string() + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        invalid(path, "is not a regular file");
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        invalid(path, "is " + std::to_string(info.st_size) + " bytes, more than the " +
                          std::to_string(maxBytes) + " a model file of its kind may have");
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(file.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw MlError(MlErrorCode::FileUnreadable,
                          "Cannot read " + path.string() + ": " + std::strerror(errno));
        if (n == 0)
            break; // shrank while reading: parse what is there
        done += static_cast<size_t>(n);
    }
    text.resize(done);
    return text;
}

nlohmann::json ModelFileReader::parseJson(const std::string &text, const std::string &fileName)
{
    // The parser itself keeps its own stack, but everything that walks the result recurses.
    const nlohmann::json::parser_callback_t bounded = [](int depth, nlohmann::json::parse_event_t,
                                                         nlohmann::json &) {
        if (depth > kMaxJsonDepth)
            throw TooDeep{};
        return true;
    };
    try {
        return nlohmann::json::parse(text, bounded);
    } catch (const TooDeep &) {
        throw MlError(MlErrorCode::InvalidModelFile,
                      fileName + " nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    } catch (const nlohmann::json::exception &e) {
        throw MlError(MlErrorCode::InvalidModelFile, fileName + " is not valid JSON: " + e.what());
    }
}

void ModelFileReader::checkDepth(const nlohmann::json &document, const std::string &fileName)
{
    std::vector<std::pair<const nlohmann::json *, int>> pending{{&document, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        if (depth + 1 > kMaxJsonDepth) {
            throw MlError(MlErrorCode::InvalidModelFile,
                          fileName + " nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        }
        for (const auto &child : *node)
            pending.emplace_back(&child, depth + 1);
    }
}

nlohmann::json ModelFileReader::readJson(const std::filesystem::path &path, bool required)
{
    const auto text = readText(path, required);
    if (!text)
        return nullptr;
    return parseJson(*text, path.filename().string());
}

} // namespace quelton::ml
