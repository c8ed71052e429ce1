#include "ml/io/MappedFile.h"

#include "ml/MlError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelton::ml {

namespace {
struct FdCloser
{
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

[[noreturn]] void fail(const std::filesystem::path &path, const char *what)
{
    throw MlError(MlErrorCode::FileUnreadable,
                  "Cannot " + std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}
} // namespace

MappedFile::MappedFile(const std::filesystem::path &path) : m_path(path)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; the type check follows.
    FdCloser file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        fail(path, "open");
    struct stat info
    {};
    if (::fstat(file.fd, &info) != 0)
        fail(path, "inspect");
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        fail(path, "map non-regular file");
    }
    m_size = size_t(info.st_size);
    if (m_size == 0)
        return; // nothing to map; bytes() is empty
    void *mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapped == MAP_FAILED)
        fail(path, "map");
    m_data = static_cast<const std::byte *>(mapped);
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<std::byte *>(m_data), m_size);
}

} // namespace quelton::ml
