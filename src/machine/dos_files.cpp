#include "machine/dos_files.h"

#include <algorithm>
#include <cstring>

namespace machine {

std::string DosErrorText(uint16_t error) {
    const char* what = "error";
    if (error == kDosFileNotFound) what = "file not found";
    if (error == kDosPathNotFound) what = "path not found";
    if (error == kDosTooManyOpenFiles) what = "too many open files";
    if (error == kDosAccessDenied) what = "access denied (a read-only file?)";
    if (error == kDiskReadError) what = "read error";
    if (error > kCriticalErrorBase && error <= kCriticalErrorBase + 12) what = "disk error";
    if (error == kDriveNotReady) what = "drive not ready";
    return std::string(what) + " (DOS error " + std::to_string(error) + ")";
}

namespace {

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

class MemoryFile : public OpenFile {
  public:
    MemoryFile(const MemoryDirectory::Entry& entry, int& reads) : entry_(entry), reads_(reads) {}
    uint16_t Read(uint8_t* buffer, size_t count, size_t& got) override {
        ++reads_;
        got = 0;
        size_t end = std::min(entry_.bytes.size(), position_ + count);
        if (entry_.fail_at < end) return entry_.fail_error;  // the bad spot fails the whole read
        got = end - position_;
        if (got > 0) std::memcpy(buffer, entry_.bytes.data() + position_, got);
        position_ = end;
        return 0;
    }

  private:
    const MemoryDirectory::Entry& entry_;
    int& reads_;
    size_t position_ = 0;
};

}  // namespace

void MemoryDirectory::Put(const std::string& name, std::vector<uint8_t> bytes, bool read_only) {
    Entry& e = entries_[name];
    e.bytes = std::move(bytes);
    e.read_only = read_only;
}

int MemoryDirectory::ReadCount(const std::string& name) const {
    auto it = reads_.find(name);
    return it == reads_.end() ? 0 : it->second;
}

std::vector<std::string> MemoryDirectory::List() {
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries_) names.push_back(name);
    return names;
}

uint16_t MemoryDirectory::Open(const std::string& name, std::unique_ptr<OpenFile>& file) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return kDosFileNotFound;
    if (it->second.open_error != 0) return it->second.open_error;
    if (it->second.read_only) return kDosAccessDenied;
    file = std::make_unique<MemoryFile>(it->second, reads_[name]);
    return kDosOk;
}

uint16_t DosFiles::Resolve(const std::string& requested, std::string& entry) {
    std::string name = requested.substr(0, kMaxNameLength);
    if (name.empty()) return kDosFileNotFound;
    if (name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") {
        return kDosPathNotFound;
    }
    if (name.find('\0') != std::string::npos) return kDosFileNotFound;
    if (directory_ == nullptr) return kDosPathNotFound;
    std::vector<std::string> names = directory_->List();
    // An exact match wins over a case-folded one, so that a folder holding both "A" and "a"
    // still opens the one asked for.
    for (const std::string& candidate : names) {
        if (candidate == name) {
            entry = candidate;
            return kDosOk;
        }
    }
    for (const std::string& candidate : names) {
        if (SameName(candidate, name)) {
            entry = candidate;
            return kDosOk;
        }
    }
    return kDosFileNotFound;
}

uint16_t DosFiles::Open(const std::string& name, uint16_t& handle) {
    std::string entry;
    if (uint16_t error = Resolve(name, entry)) return error;
    if (open_.size() >= kMaxOpenFiles) return kDosTooManyOpenFiles;
    std::unique_ptr<OpenFile> file;
    if (uint16_t error = directory_->Open(entry, file)) return error;
    uint16_t h = 5;
    while (open_.count(h)) ++h;
    open_[h] = std::move(file);
    handle = h;
    return kDosOk;
}

uint16_t DosFiles::Read(uint16_t handle, uint8_t* buffer, size_t count, size_t& got) {
    got = 0;
    auto it = open_.find(handle);
    if (it == open_.end()) return kDosInvalidHandle;
    return it->second->Read(buffer, count, got);
}

uint16_t DosFiles::Close(uint16_t handle) {
    return open_.erase(handle) ? kDosOk : kDosInvalidHandle;
}

uint16_t DosFiles::ReadWhole(const std::string& name, std::vector<uint8_t>& bytes, size_t limit,
                             const std::atomic<bool>* stop) {
    uint16_t handle = 0;
    if (uint16_t error = Open(name, handle)) return error;
    bytes.clear();
    uint16_t error = 0;
    uint8_t chunk[16384];
    while (bytes.size() < limit && !(stop != nullptr && stop->load())) {
        size_t got = 0;
        error = Read(handle, chunk, std::min(sizeof chunk, limit - bytes.size()), got);
        if (error != 0 || got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    Close(handle);
    return error;
}

}  // namespace machine
