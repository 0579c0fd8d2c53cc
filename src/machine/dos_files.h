// DOS file access in the current directory, as the show's run-time reaches it: open by name
// (matched case-insensitively, the way DOS's 8.3 names behave), read, close, and DOS's error
// numbers. The files themselves come from a Directory that the host gives: the real current
// directory, or one held in memory for tests.
//
// Names are looked up in an index of the directory, read once and read again only when the
// directory says its entries may have changed, so that a lookup costs the same in a folder of
// four files as in one of ten thousand.
//
// Names never leave the current directory: a name holding a path separator, a drive or a
// "." / ".." component is refused as "path not found" (3) before any lookup.
//
// The run-time opens its files for reading and writing, so a file with the read-only
// attribute is refused with "access denied" (5). The directory decides what read-only means
// for its files (for real files: no write permission bit at all, so that it holds for root).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace machine {

// DOS error numbers the show can meet.
enum DosError : uint16_t {
    kDosOk = 0,
    kDosFileNotFound = 2,
    kDosPathNotFound = 3,
    kDosTooManyOpenFiles = 4,
    kDosAccessDenied = 5,
    kDosInvalidHandle = 6,
    kDiskReadError = 100,      // the run-time's "disk read error": fewer bytes than asked
    kCriticalErrorBase = 150,  // 150 + the critical-error code, 150 to 162
    kDriveNotReady = 152,
};

// The error in words, for notes to the user ("file not found (DOS error 2)").
std::string DosErrorText(uint16_t error);

class OpenFile {
  public:
    virtual ~OpenFile() = default;
    // Reads up to count bytes; sets got. Returns 0 or a DOS / critical error number.
    virtual uint16_t Read(uint8_t* buffer, size_t count, size_t& got) = 0;
    // The file's whole size in bytes, where it can be told without reading it.
    virtual bool Size(uint64_t& /*bytes*/) { return false; }
};

class Directory {
  public:
    virtual ~Directory() = default;
    // Names of the entries in the directory, as stored.
    virtual std::vector<std::string> List() = 0;
    // Something that changes whenever List() may give another answer; empty when the
    // directory can't tell, and every lookup then lists it afresh.
    virtual std::string ListingStamp() { return {}; }
    // Opens the entry named exactly `name` with the run-time's read-and-write access.
    virtual uint16_t Open(const std::string& name, std::unique_ptr<OpenFile>& file) = 0;
};

// Files held in memory, for tests and for checking data files without touching a disk.
class MemoryDirectory : public Directory {
  public:
    struct Entry {
        std::vector<uint8_t> bytes;
        bool read_only = false;
        // A read that takes in the byte at this offset fails whole with this error (a bad
        // sector, say); reads that stop short of it succeed.
        size_t fail_at = SIZE_MAX;
        uint16_t fail_error = 0;
        uint16_t open_error = 0;  // the open itself fails with this (e.g. 152)
    };
    void Put(const std::string& name, std::vector<uint8_t> bytes, bool read_only = false);
    // For tests: an entry to set failures on, a file taken away, and how many Read calls
    // reached a file.
    Entry& operator[](const std::string& name) {
        ++version_;
        return entries_[name];
    }
    void Remove(const std::string& name) {
        ++version_;
        entries_.erase(name);
    }
    int ReadCount(const std::string& name) const;
    // How many times the entries were listed.
    int ListCount() const { return lists_; }

    std::vector<std::string> List() override;
    std::string ListingStamp() override { return std::to_string(version_); }
    uint16_t Open(const std::string& name, std::unique_ptr<OpenFile>& file) override;

  private:
    std::map<std::string, Entry> entries_;
    std::map<std::string, int> reads_;
    uint64_t version_ = 0;
    int lists_ = 0;
};

class DosFiles {
  public:
    static constexpr size_t kMaxNameLength = 79;
    static constexpr size_t kMaxOpenFiles = 15;  // FILES=20 less the five standard handles

    void SetDirectory(Directory* directory) {
        directory_ = directory;
        indexed_ = false;
    }

    // Returns 0 and a handle (5 and up), or an error number.
    uint16_t Open(const std::string& name, uint16_t& handle);
    uint16_t Read(uint16_t handle, uint8_t* buffer, size_t count, size_t& got);
    uint16_t Close(uint16_t handle);

    // Reads a whole file by name (for the sound driver's module load), up to `limit` bytes.
    // When `stop` is given and becomes set, the read ends early with what it has. `size`,
    // when given, gets the file's whole size (or, where it can't be told, what was read).
    uint16_t ReadWhole(const std::string& name, std::vector<uint8_t>& bytes, size_t limit,
                       const std::atomic<bool>* stop = nullptr, uint64_t* size = nullptr);

    // The directory's entry that `name` names, matched as DOS matches (case-insensitively).
    // Returns an error when the name is not a plain name in the current directory.
    uint16_t Resolve(const std::string& name, std::string& entry);

    // Directory entries read so far, by every listing: the work that grows with the folder.
    uint64_t EntriesListed() const { return entries_listed_; }

  private:
    // Lists the directory again unless its stamp says the index still holds.
    void Index();

    Directory* directory_ = nullptr;
    std::map<uint16_t, std::unique_ptr<OpenFile>> open_;
    // The directory's names: as stored, and upper-cased (the first stored name of each).
    std::string stamp_;
    bool indexed_ = false;
    std::map<std::string, std::string> exact_;
    std::map<std::string, std::string> folded_;
    uint64_t entries_listed_ = 0;
};

}  // namespace machine
