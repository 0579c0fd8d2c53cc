// A child program fed through its standard input, started without a shell so that no file
// name given by a user can change what runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

// Finds `program` the way a shell would (PATH, or a path with a slash); empty if not found.
std::string FindProgram(const std::string& program);

class PipeToProgram {
  public:
    PipeToProgram() = default;
    ~PipeToProgram();
    PipeToProgram(const PipeToProgram&) = delete;
    PipeToProgram& operator=(const PipeToProgram&) = delete;

    bool Start(const std::vector<std::string>& argv, std::string& error);
    bool Write(const void* data, size_t size, std::string& error);
    // Closes its input and waits; returns the exit status (-1 when it did not exit normally).
    int Finish();

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// Runs a program to its end with no input; returns its exit status (-1 on failure to run).
int RunChildProgram(const std::vector<std::string>& argv);

}  // namespace host
