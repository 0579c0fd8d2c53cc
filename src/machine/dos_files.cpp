/*
 * Maps DOS-style file requests onto a host Directory. Resolve checks a requested name and finds
 * its stored entry through an exact-then-case-folded index, which Index rebuilds only when the
 * directory's listing stamp changes. Open files each OpenFile under the lowest free handle from 5
 * up, and Read and Close go through that handle table. ReadWhole chains open, chunked reads and
 * close. MemoryDirectory counts listings and reads, and its files can be set to fail at open or at
 * a byte offset.
 */
#include "machine/dos_files.h"

#include <algorithm>
#include <cstring>

namespace machine {

// The checks run in order and a later match overrides an earlier one: 152 first counts as a disk
// error, then becomes "drive not ready (DOS error 152)". Unlisted numbers read as "error".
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

// DOS matches names without regard to case (of the ASCII letters; others stay as they are).
std::string Folded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return folded;
}

class MemoryFile : public OpenFile {
  public:
    MemoryFile(const MemoryDirectory::Entry& entry, int& reads) : entry_(entry), reads_(reads) {}
    uint16_t Read(uint8_t* buffer, size_t count, size_t& got) override {
        ++reads_;
        got = 0;
        // Example: a 10-byte file at position 8 asked for 5 gives end 10 and got 2; the next read
        // gets 0, which ReadWhole takes as the end of the file.
        size_t end = std::min(entry_.bytes.size(), position_ + count);
        // With fail_at 5, a read of 10 bytes from 0 has end 10, which passes 5, so nothing is
        // copied and the position stays at 0.
        if (entry_.fail_at < end) return entry_.fail_error;  // the bad spot fails the whole read
        got = end - position_;
        if (got > 0) std::memcpy(buffer, entry_.bytes.data() + position_, got);
        position_ = end;
        return 0;
    }
    bool Size(uint64_t& bytes) override {
        bytes = entry_.bytes.size();
        return true;
    }

  private:
    const MemoryDirectory::Entry& entry_;
    int& reads_;
    size_t position_ = 0;
};

}  // namespace

void MemoryDirectory::Put(const std::string& name, std::vector<uint8_t> bytes, bool read_only) {
    // Bumping the version changes ListingStamp, so DosFiles lists again before its next lookup.
    ++version_;
    Entry& e = entries_[name];
    e.bytes = std::move(bytes);
    e.read_only = read_only;
}

int MemoryDirectory::ReadCount(const std::string& name) const {
    auto it = reads_.find(name);
    return it == reads_.end() ? 0 : it->second;
}

std::vector<std::string> MemoryDirectory::List() {
    ++lists_;
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries_) names.push_back(name);
    return names;
}

uint16_t MemoryDirectory::Open(const std::string& name, std::unique_ptr<OpenFile>& file) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return kDosFileNotFound;
    if (it->second.open_error != 0) return it->second.open_error;
    if (it->second.read_only) return kDosAccessDenied;
    // reads_[name] creates the counter at zero on the first open.
    file = std::make_unique<MemoryFile>(it->second, reads_[name]);
    return kDosOk;
}

uint16_t DosFiles::Resolve(const std::string& requested, std::string& entry) {
    // Names longer than 79 characters are cut before any check, so whatever lies past the limit is
    // never looked at.
    std::string name = requested.substr(0, kMaxNameLength);
    if (name.empty()) return kDosFileNotFound;
    if (name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") {
        return kDosPathNotFound;
    }
    if (name.find('\0') != std::string::npos) return kDosFileNotFound;
    if (directory_ == nullptr) return kDosPathNotFound;
    Index();
    // An exact match wins over a case-folded one, so that a folder holding both "A" and "a"
    // still opens the one asked for.
    auto exact = exact_.find(name);
    if (exact != exact_.end()) {
        entry = exact->second;
        return kDosOk;
    }
    auto folded = folded_.find(Folded(name));
    if (folded != folded_.end()) {
        entry = folded->second;
        return kDosOk;
    }
    return kDosFileNotFound;
}

void DosFiles::Index() {
    std::string stamp = directory_->ListingStamp();
    // An empty stamp is never trusted, so such a directory is listed again on every lookup.
    if (indexed_ && !stamp.empty() && stamp == stamp_) return;
    std::vector<std::string> names = directory_->List();
    entries_listed_ += names.size();
    exact_.clear();
    folded_.clear();
    for (const std::string& name : names) {
        exact_.emplace(name, name);
        folded_.emplace(Folded(name), name);  // the first one listed wins, as it always did
    }
    stamp_ = std::move(stamp);
    indexed_ = true;
}

uint16_t DosFiles::Open(const std::string& name, uint16_t& handle) {
    std::string entry;
    if (uint16_t error = Resolve(name, entry)) return error;
    // The limit is checked after resolving, so a missing name still reports "file not found" when
    // every handle is taken.
    if (open_.size() >= kMaxOpenFiles) return kDosTooManyOpenFiles;
    std::unique_ptr<OpenFile> file;
    if (uint16_t error = directory_->Open(entry, file)) return error;
    // The lowest free number from 5 up is taken, so with 5 and 7 open the next handle is 6.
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
                             const std::atomic<bool>* stop, uint64_t* size) {
    uint16_t handle = 0;
    bytes.clear();
    if (uint16_t error = Open(name, handle)) return error;
    uint64_t whole = 0;
    // When the size can't be told, sized is false and the reported size is the count of bytes
    // read.
    const bool sized = open_[handle]->Size(whole);
    uint16_t error = 0;
    uint8_t chunk[16384];
    // Reading ends at the limit, when stop is set, on an error or on a read of zero bytes; after
    // an error the earlier chunks stay in bytes and the error is returned.
    while (bytes.size() < limit && !(stop != nullptr && stop->load())) {
        size_t got = 0;
        error = Read(handle, chunk, std::min(sizeof chunk, limit - bytes.size()), got);
        if (error != 0 || got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    Close(handle);
    // Reporting the larger value keeps a file that grew while being read from seeming smaller than
    // what came in.
    if (size != nullptr) *size = sized ? std::max<uint64_t>(whole, bytes.size()) : bytes.size();
    return error;
}

}  // namespace machine
