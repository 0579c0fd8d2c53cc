#include "host/common/posix_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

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
    bool Size(uint64_t& bytes) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return false;
        bytes = uint64_t(st.st_size);
        return true;
    }

  private:
    int fd_;
    uint8_t chunk_[8192];
    size_t start_ = 0, end_ = 0;
};

}  // namespace

PosixDirectory::PosixDirectory(std::string path, bool use_kernel)
    : path_(std::move(path)), use_kernel_(use_kernel) {}

uint16_t PosixDirectory::DosErrorFor(int e) {
    switch (e) {
        case ENOENT:
            return machine::kDosFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return machine::kDosPathNotFound;
        case EMFILE:
        case ENFILE:
            return machine::kDosTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return machine::kDosAccessDenied;
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
            return machine::kDriveNotReady;  // drive not ready
        case EIO:
            return machine::kCriticalErrorBase + 0x0B;  // read fault
        default:
            return machine::kCriticalErrorBase + 0x0C;  // general failure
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

std::string PosixDirectory::ListingStamp() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return {};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Changed a moment ago (or stamped in the future by another machine's clock): a change
    // in the same tick of the file system's clock would leave this stamp as it is.
    constexpr time_t kSettledSeconds = 2;
    if (st.st_mtim.tv_sec + kSettledSeconds > now.tv_sec) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_nlink);
}

namespace {

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

int OpenNoIntr(const char* path, int flags) {
    int fd;
    do fd = ::open(path, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// True when `path` (made canonical by realpath) is `folder` itself or lies below it.
bool Beneath(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The portable way: the entry itself if it is no symlink; a symlink only when the file it
// leads to, every link on the way followed, is inside the folder.
int OpenInsideByPath(const std::string& folder_path, const std::string& name) {
    const std::string full = folder_path + "/" + name;
    int fd = OpenNoIntr(full.c_str(), kOpenFlags | O_NOFOLLOW);
    if (fd >= 0 || errno != ELOOP) return fd;
    // A symlink (or a loop of them).
    char* folder_real = ::realpath(folder_path.c_str(), nullptr);
    char* target_real = ::realpath(full.c_str(), nullptr);
    const int resolve_error = errno;
    const bool inside =
        folder_real != nullptr && target_real != nullptr && Beneath(target_real, folder_real);
    std::string target = target_real != nullptr ? target_real : "";
    std::free(folder_real);
    std::free(target_real);
    if (target.empty()) {
        errno = resolve_error;
        return -1;
    }
    if (!inside) {
        errno = EXDEV;
        return -1;
    }
    // The canonical path has no links left in it; O_NOFOLLOW keeps one from being swapped in
    // for its last part, and the file opened must still be the one the name leads to.
    fd = OpenNoIntr(target.c_str(), kOpenFlags | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) != 0 || ::stat(full.c_str(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        ::close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

#if defined(__linux__) && defined(SYS_openat2) && !defined(__EMSCRIPTEN__)
#define DENTRO_HAVE_OPENAT2 1
// The kernel's way: openat2 resolves the name with every symlink on the way and refuses to
// leave the folder. Returns -1 with ENOSYS where the kernel lacks it.
int OpenBeneathKernel(const std::string& folder_path, const std::string& name) {
    int folder = OpenNoIntr(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    open_how how{};
    how.flags = uint64_t(kOpenFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
    while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    const int e = errno;
    ::close(folder);
    errno = e;
    return int(fd);
}
#endif

}  // namespace

int PosixDirectory::OpenInside(const std::string& name) const {
#ifdef DENTRO_HAVE_OPENAT2
    if (use_kernel_) {
        int fd = OpenBeneathKernel(path_, name);
        // EXDEV: a link that leaves the folder, or an absolute one. The portable check below
        // decides, so that an absolute link to a file in the folder works here too.
        if (fd >= 0 || (errno != ENOSYS && errno != EXDEV && errno != EPERM)) return fd;
    }
#endif
    return OpenInsideByPath(path_, name);
}

uint16_t PosixDirectory::Open(const std::string& name, std::unique_ptr<machine::OpenFile>& file) {
    std::string full = path_ + "/" + name;
    int fd = OpenInside(name);
    // A link that leads out of the folder is as good as no file at all.
    if (fd < 0) return errno == EXDEV ? uint16_t{machine::kDosFileNotFound} : DosErrorFor(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return DosErrorFor(e);
    }
    // The run-time opens for reading and writing. A directory or a device, or a file that nobody
    // may write (DOS's read-only attribute; checked on the mode bits so that it holds for root
    // too), or one this user may not write, is refused the way DOS refuses it.
    bool writable =
        (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(full.c_str(), W_OK) == 0;
    if (!S_ISREG(st.st_mode) || !writable) {
        ::close(fd);
        return machine::kDosAccessDenied;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file = std::make_unique<PosixFile>(fd);
    return machine::kDosOk;
}

}  // namespace host
