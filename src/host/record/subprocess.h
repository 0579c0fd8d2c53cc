// A child program fed through its standard input, started without a shell so that no file
// name given by a user can change what runs.
//
// The child runs in a process group of its own, so that ending it ends whatever it started
// too (a wrapper script and its program), and a Ctrl-C meant for the recorder reaches the
// recorder, which then ends the child itself. A child that stops taking its input, or stops
// making progress at the end, for longer than the time it is given is ended and counts as
// failed: a recorder never waits on it for ever.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Finds `program` the way a shell would (PATH, or a path with a slash); empty if not found.
std::string FindProgram(const std::string& program);

class PipeToProgram {
  public:
    PipeToProgram() = default;
    ~PipeToProgram();  // ends a child that is still running
    PipeToProgram(const PipeToProgram&) = delete;
    PipeToProgram& operator=(const PipeToProgram&) = delete;

    // `stall_ms`: how long the child may go without taking input (or, at the end, without its
    // output growing). `stop`, when set, ends a wait at once.
    bool Start(const std::vector<std::string>& argv, uint64_t stall_ms,
               const std::atomic<bool>* stop, std::string& error);
    bool Write(const void* data, size_t size, std::string& error);
    // Closes its input and waits for it to exit, as long as the file `output` keeps growing
    // (or the child is busy) within the stall time. Returns the exit status, or -1 with
    // `error` set when it did not exit normally, stalled (and was ended) or was stopped.
    int Finish(const std::string& output, std::string& error);
    // Ends the child and all it started: SIGTERM, then SIGKILL if it is still there a second
    // later.
    void End();
    bool Running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    uint64_t stall_ms_ = 30000;
    const std::atomic<bool>* stop_ = nullptr;
};

// Runs a program to its end with no input, as long as it takes at most `limit_ms`; its
// standard output goes into `output`, its standard error nowhere. Returns its exit status (-1 on
// failure to run, a signal or the limit).
int RunChildProgram(const std::vector<std::string>& argv, std::string& output,
                    uint64_t limit_ms = 30000);

}  // namespace host
