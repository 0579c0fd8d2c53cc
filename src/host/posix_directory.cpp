#include "host/posix_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

// A file read in chunks, handed out as asked: the show reads its pictures a byte at a time,
// as DOS served them from its buffers.
class PosixFile : public machine::OpenFile {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }
    uint16_t Read(uint8_t* buffer, size_t count, size_t& got) override {
        got = 0;
        while (got < count) {
            if (start_ == end_) {
                ssize_t n;
                do n = ::read(fd_, chunk_, sizeof chunk_);
                while (n < 0 && errno == EINTR);
                if (n < 0) return got > 0 ? 0 : PosixDirectory::DosErrorFor(errno);
                if (n == 0) break;
                start_ = 0;
                end_ = size_t(n);
            }
            size_t take = std::min(count - got, end_ - start_);
            std::memcpy(buffer + got, chunk_ + start_, take);
            start_ += take;
            got += take;
        }
        return 0;
    }

private:
    int fd_;
    uint8_t chunk_[8192];
    size_t start_ = 0, end_ = 0;
};

}  // namespace

PosixDirectory::PosixDirectory(std::string path) : path_(std::move(path)) {}

uint16_t PosixDirectory::DosErrorFor(int e) {
    switch (e) {
        case ENOENT: return machine::kDosFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return machine::kDosPathNotFound;
        case EMFILE:
        case ENFILE: return machine::kDosTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY: return machine::kDosAccessDenied;
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM: return machine::kDriveNotReady;      // drive not ready
        case EIO: return machine::kCriticalErrorBase + 0x0B;  // read fault
        default: return machine::kCriticalErrorBase + 0x0C;   // general failure
    }
}

std::vector<std::string> PosixDirectory::List() {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path_.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

uint16_t PosixDirectory::Open(const std::string& name, std::unique_ptr<machine::OpenFile>& file) {
    std::string full = path_ + "/" + name;
    int fd;
    do fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return DosErrorFor(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return DosErrorFor(e);
    }
    // The run-time opens for reading and writing. A directory, or a file that nobody may write
    // (DOS's read-only attribute; checked on the mode bits so that it holds for root too), or
    // one this user may not write, is refused the way DOS refuses it.
    bool writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
                    ::access(full.c_str(), W_OK) == 0;
    if (S_ISDIR(st.st_mode) || !writable) {
        ::close(fd);
        return machine::kDosAccessDenied;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file = std::make_unique<PosixFile>(fd);
    return machine::kDosOk;
}

}  // namespace host
