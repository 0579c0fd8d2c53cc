// The machine's current directory on a real file system: the process's working directory.
//
// Files are opened only inside it. A name is resolved with every symlink on the way, and a
// link that leads out of the folder (absolutely or through "..") is refused as a file that is
// not there; a link to another file in the folder works. Where the kernel has openat2, it
// resolves the name with RESOLVE_BENEATH; elsewhere (older kernels, the web build) the name is
// opened with O_NOFOLLOW, and a link is followed only when its resolved path is in the folder.
//
// The folder's listing is stamped with what its status says about its entries (its identity,
// modification and change times, size and link count), so the machine reads a large folder
// once, not at every lookup. A folder whose entries changed within the last two seconds has no
// stamp: its file system's clock may be too coarse to show a change made in the same tick.
#pragma once

#include <string>

#include "machine/dos_files.h"

namespace host {

class PosixDirectory : public machine::Directory {
  public:
    // use_kernel = false takes the portable way even where openat2 is there (for tests).
    explicit PosixDirectory(std::string path = ".", bool use_kernel = true);
    std::vector<std::string> List() override;
    std::string ListingStamp() override;
    uint16_t Open(const std::string& name, std::unique_ptr<machine::OpenFile>& file) override;

    // The DOS error number for an errno of open() or read().
    static uint16_t DosErrorFor(int errno_value);

  private:
    // A descriptor of the entry `name` opened for reading, or -1 with errno (EXDEV for a
    // link that leads out of the folder).
    int OpenInside(const std::string& name) const;

    std::string path_;
    bool use_kernel_;
};

}  // namespace host
