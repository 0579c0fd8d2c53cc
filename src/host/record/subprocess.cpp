/*
 * Starts child programs with posix_spawn and no shell, each in a process group of its own, and
 * watches them in short polling slices instead of blocking. PipeToProgram feeds a child's standard
 * input through a non-blocking pipe: Start spawns it, Write pushes bytes while checking the stop
 * flag and a stall timer, and Finish closes the input and waits for the exit while the output file
 * grows. End, which the destructor also runs, closes the pipe and ends the group. RunChildProgram
 * instead collects a child's standard output under one overall deadline. Reap and EndGroup serve
 * both for waiting and teardown.
 */
#include "host/record/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

// Handed to posix_spawnp so that the child gets the recorder's environment.
extern char** environ;

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the stop flag and the child.
constexpr int kSliceMs = 50;

// The pointers point into `args`' strings, so they are valid only while `args` lives; the exec
// family needs the closing nullptr.
std::vector<char*> Argv(const std::vector<std::string>& args) {
    std::vector<char*> out;
    for (const std::string& a : args) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts `argv` in a process group of its own with the signals a program expects at its
// start (the recorder ignores SIGPIPE, which the child must not inherit).
int Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions, pid_t& pid) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of 0 makes the child's group id its own pid, which is what kill(-pid) in
    // EndGroup relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    // Ignored signal dispositions survive exec, so these are reset to their defaults; the empty
    // mask unblocks every signal in the child.
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The attributes set above take effect only with their flags.
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    auto args = Argv(argv);
    // posix_spawnp returns an error number instead of setting errno, which is why Start passes
    // `rc` to strerror.
    int rc = ::posix_spawnp(&pid, argv[0].c_str(), actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return rc;
}

// The child's exit status if it has ended (reaping it), or -2 while it runs.
int Reap(pid_t pid, bool& ended) {
    int status = 0;
    pid_t got;
    do got = ::waitpid(pid, &status, WNOHANG);
    while (got < 0 && errno == EINTR);
    // A waitpid failure (such as a child that is already reaped) also counts as ended, so the
    // waiting loops cannot spin for ever; it then gives -1, as a child killed by a signal does.
    ended = got == pid || got < 0;
    if (!ended) return -2;
    return got == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGTERM to the child's group, SIGKILL a second later if it is still there.
void EndGroup(pid_t pid) {
    ::kill(-pid, SIGTERM);
    bool ended = false;
    // 1000 / 50 gives 20 slices, about one second in all.
    for (int i = 0; i < 1000 / kSliceMs && !ended; ++i) {
        Reap(pid, ended);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
    ::kill(-pid, SIGKILL);  // whatever the child started, even when the child itself is gone
    // SIGKILL cannot be caught, so this blocking wait is bounded, and it reaps the child.
    if (!ended) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    // -1 before the file exists; Finish then counts its appearance as a change in size.
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

}  // namespace

std::string FindProgram(const std::string& program) {
    auto executable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::access(path.c_str(), X_OK) == 0;
    };
    // With a slash there is no PATH search, as in a shell.
    if (program.find('/') != std::string::npos) return executable(program) ? program : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // `<=` lets a trailing colon yield an empty last entry, and empty entries mean the current
    // directory: "/bin:" tries "/bin/prog", then "./prog".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (executable(candidate)) return candidate;
        start = end + 1;
    }
    return "";
}

PipeToProgram::~PipeToProgram() {
    End();
}

bool PipeToProgram::Start(const std::vector<std::string>& argv, uint64_t stall_ms,
                          const std::atomic<bool>* stop, std::string& error) {
    stall_ms_ = stall_ms;
    stop_ = stop;
    int fds[2];
    // Close-on-exec keeps both ends out of the child; dup2 gives it a copy of the read end as
    // stdin without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    int rc = Spawn(argv, &actions, pid_);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        pid_ = -1;
        error = argv[0] + ": " + std::strerror(rc);
        return false;
    }
    fd_ = fds[1];
    // The writes wait in poll(), where a stalled child and the stop flag are noticed.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // A child that quits early must not kill us with SIGPIPE; the write reports it instead.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool PipeToProgram::Write(const void* data, size_t size, std::string& error) {
    if (fd_ < 0) {
        error = "it has ended";
        return false;
    }
    const char* p = static_cast<const char*>(data);
    Clock::time_point last_progress = Clock::now();
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n > 0) {
            p += n;
            size -= size_t(n);
            last_progress = Clock::now();
            continue;
        }
        // EPIPE from a child that closed its input ends the write; EAGAIN means the pipe is full,
        // so it waits.
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            error = std::string("it stopped taking its input (") + std::strerror(errno) + ")";
            return false;
        }
        if (stop_ != nullptr && stop_->load()) {
            error = "the recording was stopped";
            return false;
        }
        // The timer restarts at every partial write, so it measures the time since the last byte
        // was taken; with a stall of 30000 ms the message says "30 s".
        if (Clock::now() - last_progress > std::chrono::milliseconds(stall_ms_)) {
            error = "it took no input for " + std::to_string(stall_ms_ / 1000) + " s and was ended";
            End();
            return false;
        }
        // The result is ignored: the loop simply tries the write again after at most 50 ms.
        pollfd out{fd_, POLLOUT, 0};
        ::poll(&out, 1, kSliceMs);
    }
    return true;
}

int PipeToProgram::Finish(const std::string& output, std::string& error) {
    // Closing the input gives the child end-of-file, which tells it no more frames are coming.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ < 0) {
        error = "it has ended";
        return -1;
    }
    Clock::time_point last_progress = Clock::now();
    int64_t size = FileSize(output);
    for (;;) {
        bool ended = false;
        const int status = Reap(pid_, ended);
        if (ended) {
            pid_ = -1;
            if (status < 0) error = "it did not exit normally";
            return status;
        }
        if (stop_ != nullptr && stop_->load()) {
            End();
            error = "the recording was stopped";
            return -1;
        }
        const int64_t now_size = FileSize(output);
        // Any change in size counts as progress, so a child still writing may take as long as it
        // needs.
        if (now_size != size) size = now_size, last_progress = Clock::now();
        if (Clock::now() - last_progress > std::chrono::milliseconds(stall_ms_)) {
            End();
            error =
                "it made no progress for " + std::to_string(stall_ms_ / 1000) + " s and was ended";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
}

// Both fields are reset, so a second call (as from the destructor after Finish) does nothing.
void PipeToProgram::End() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) EndGroup(pid_);
    pid_ = -1;
}

int RunChildProgram(const std::vector<std::string>& argv, std::string& output, uint64_t limit_ms) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With stdin on /dev/null the child cannot wait on the recorder's terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int rc = Spawn(argv, &actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    bool open = true;
    // The 50 ms poll keeps the deadline checked even when the child writes nothing.
    while (open && Clock::now() < deadline) {
        pollfd in{fds[0], POLLIN, 0};
        if (::poll(&in, 1, kSliceMs) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) output.append(buffer, size_t(n));
        if (n == 0 || (n < 0 && errno != EINTR)) open = false;
    }
    ::close(fds[0]);
    // The pipe may close before the child exits; it gets what is left of the deadline, then its
    // group is ended.
    for (;;) {
        bool ended = false;
        int status = Reap(pid, ended);
        if (ended) return status;
        if (Clock::now() >= deadline) {
            EndGroup(pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
}

}  // namespace host
