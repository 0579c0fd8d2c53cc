// The machine's current directory on a real file system: the process's working directory.
#pragma once

#include <string>

#include "machine/dos_files.h"

namespace host {

class PosixDirectory : public machine::Directory {
public:
    explicit PosixDirectory(std::string path = ".");
    std::vector<std::string> List() override;
    uint16_t Open(const std::string& name, std::unique_ptr<machine::OpenFile>& file) override;

    // The DOS error number for an errno of open() or read().
    static uint16_t DosErrorFor(int errno_value);

private:
    std::string path_;
};

}  // namespace host
