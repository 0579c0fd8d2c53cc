// The show's boundary: what the show's files may use and include, and that a run leaves
// nothing behind for the next one in the same process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "assets/assets.h"
#include "support/show_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Event;
using testing_support::ShowRun;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// --- what the guard stops ---------------------------------------------------------------------

constexpr char kHeaders[] =
    "#include <chrono>\n#include <cstdio>\n#include <cstdlib>\n#include <csignal>\n"
    "#include <ctime>\n#include <fstream>\n#include <iostream>\n#include <thread>\n"
    "#include <unistd.h>\n#include \"runtime/show_guard.h\"\n";
constexpr int kFirstBodyLine = 12;  // after ten lines of headers and "void Scene() {"

// Compiles `bodies` as show code after the guard, one statement a line; returns the
// compiler's exit status and fills `messages` with what it said.
int CompileAfterTheGuard(const std::vector<std::string>& bodies, const std::string& tag,
                         std::string& messages) {
    const fs::path dir = ::testing::TempDir();
    const std::string stem = "guard_" + tag + "_" + std::to_string(::getpid());
    const fs::path file = dir / (stem + ".cpp"), log = dir / (stem + ".log");
    {
        std::ofstream out(file);
        out << kHeaders << "void Scene() {\n";
        for (const std::string& body : bodies) out << body << ";\n";
        out << "}\n";
    }
    const std::string command = std::string(DENTRO_CXX_COMPILER) +
                                " -std=c++20 -fsyntax-only -fmax-errors=0 -I " DENTRO_SOURCE_DIR
                                "/src " +
                                file.string() + " 2> " + log.string();
    const int status = std::system(command.c_str());
    messages = Slurp(log);
    fs::remove(file);
    fs::remove(log);
    return status;
}

TEST(ShowBoundary, NamesThatReachTheWorldDoNotCompileAfterTheGuard) {
    std::string messages;
    // The same headers with nothing forbidden compile: the harness itself works.
    ASSERT_EQ(CompileAfterTheGuard({"int frames = 1", "(void)frames"}, "control", messages), 0)
        << messages;
    const std::vector<std::string> forbidden = {
        "std::printf(\"x\")",
        "std::cout << 1",
        "std::fopen(\"x\", \"r\")",
        "std::ifstream in(\"x\")",
        "std::ofstream out(\"x\")",
        "char c; ::read(0, &c, 1)",
        "::write(1, \"x\", 1)",
        "std::getenv(\"HOME\")",
        "std::exit(1)",
        "std::abort()",
        "std::raise(2)",
        "std::this_thread::sleep_for(std::chrono::milliseconds(1))",
        "::usleep(1)",
        "std::chrono::steady_clock::now()",
        "std::chrono::system_clock::now()",
        "std::time(nullptr)",
        "std::clock()",
    };
    EXPECT_NE(CompileAfterTheGuard(forbidden, "forbidden", messages), 0);
    // Each statement is refused on its own line, for a poisoned name.
    for (size_t i = 0; i < forbidden.size(); ++i) {
        SCOPED_TRACE(forbidden[i]);
        const std::string line = ".cpp:" + std::to_string(kFirstBodyLine + i) + ":";
        const size_t at = messages.find(line);
        ASSERT_NE(at, std::string::npos) << messages;
        EXPECT_NE(messages.find("poisoned", at), std::string::npos);
        EXPECT_LT(messages.find("poisoned", at), messages.find('\n', at));
    }
}

// --- what the show's files include -----------------------------------------------------------

// The show's sources as the core's build file (shared by the native and the web build) lists
// them.
std::vector<std::string> ListedShowSources() {
    const std::string cmake = Slurp(fs::path(DENTRO_SOURCE_DIR) / "cmake" / "core.cmake");
    std::smatch block;
    if (!std::regex_search(cmake, block, std::regex(R"(set\(SHOW_SOURCES([^)]*)\))"))) return {};
    std::vector<std::string> files;
    std::istringstream words(block[1].str());
    for (std::string word; words >> word;) files.push_back(word);
    return files;
}

TEST(ShowBoundary, EveryShowFileIsListedIncludesOnlyTheShowAndTheMachineAndTheGuardLast) {
    const fs::path root = DENTRO_SOURCE_DIR;
    const std::vector<std::string> listed = ListedShowSources();
    ASSERT_GE(listed.size(), 8u);
    const std::set<std::string> listed_set(listed.begin(), listed.end());

    const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    const std::set<std::string> allowed_dirs = {"show", "graphics", "player", "runtime", "machine"};
    for (const char* dir : {"src/show", "src/graphics", "src/player", "src/runtime"}) {
        for (const auto& entry : fs::directory_iterator(root / dir)) {
            const std::string relative = fs::relative(entry.path(), root).string();
            SCOPED_TRACE(relative);
            const bool source = entry.path().extension() == ".cpp";
            if (source) {
                EXPECT_TRUE(listed_set.count(relative)) << "not in SHOW_SOURCES";
            }
            std::istringstream lines(Slurp(entry.path()));
            std::string last_include;
            for (std::string line; std::getline(lines, line);) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string name = m[2];
                last_include = name;
                if (m[1] == "<") {
                    // The language's own headers only: no C or system headers (".h").
                    EXPECT_EQ(name.find('.'), std::string::npos) << name;
                } else {
                    const std::string top = name.substr(0, name.find('/'));
                    EXPECT_TRUE(allowed_dirs.count(top)) << name;
                }
            }
            if (source) {
                EXPECT_EQ(last_include, "runtime/show_guard.h");
            }
        }
    }
    for (const std::string& file : listed) EXPECT_TRUE(fs::exists(root / file)) << file;
}

// --- a run leaves nothing behind -------------------------------------------------------------

// Everything a run did, as text: every event with every field, the screen, the exit code.
std::string TraceOf(ShowRun& run, int code) {
    std::ostringstream out;
    for (const Event& e : run.events) {
        out << e.t_us << ' ' << e.kind << ' ' << e.row << " [" << e.text << "] " << e.mode << ' '
            << e.index << ' ' << int(e.color.r) << ',' << int(e.color.g) << ',' << int(e.color.b)
            << ' ' << e.count << ' ' << e.entry << ' ' << e.called << ' ' << e.error << ' '
            << e.frame << ' ' << e.code << '\n';
    }
    for (const std::string& row : run.ScreenRows()) out << row << '\n';
    out << "stdout [" << run.stdout_text << "] exit " << code << '\n';
    const uint8_t* fb = run.pc->GetVga().Framebuffer();
    out << "framebuffer "
        << std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(fb), 65536))
        << '\n';
    return out.str();
}

// The ordinary run every case ends with.
std::string OrdinaryRun() {
    ShowRun run;
    run.AddDataFiles();
    run.key_at_ms = 1500;
    const int code = run.Run();
    return TraceOf(run, code);
}

// The ordinary run in a process of its own, where nothing ran before it.
std::string OrdinaryRunInAFreshProcess() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        const std::string trace = OrdinaryRun();
        size_t done = 0;
        while (done < trace.size()) {
            ssize_t n = ::write(pipe_fds[1], trace.data() + done, trace.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string trace;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        trace.append(buffer, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return trace;
}

TEST(ShowBoundary, ASecondRunInOneProcessIsTheSameAsAFreshOne) {
    const std::string fresh = OrdinaryRunInAFreshProcess();
    ASSERT_NE(fresh.find("exit 0"), std::string::npos) << fresh.substr(0, 200);

    // Runs that end in unusual places, each leaving the show's variables somewhere odd.
    const struct {
        const char* what;
        std::function<void(ShowRun&)> set_up;
    } unusual[] = {
        {"a break in the plasma", [](ShowRun& r) { r.break_at_ms = 3000; }},
        {"a short second picture",
         [](ShowRun& r) { r.directory.Put("grimvaul.002", std::vector<uint8_t>(777, 249)); }},
        {"a short first picture",
         [](ShowRun& r) { r.directory.Put("grimvaul.001", std::vector<uint8_t>(31999, 99)); }},
        {"no module", [](ShowRun& r) { r.directory.Remove("GRIMVaul.004"); }},
        {"a player that never returns",
         [](ShowRun& r) {
             r.directory.Put("GRIMVAUL.003",
                             assets::PackPlayer({0, 0, 0, 0, 0, 0, 0}, {0xEB, 0xFE}));  // jmp $
         }},
        {"the operating system's interrupt", [](ShowRun& r) { r.interrupt_at_ms = 2500; }},
    };
    for (const auto& u : unusual) {
        SCOPED_TRACE(u.what);
        {
            ShowRun first;
            first.AddDataFiles();
            first.key_at_ms = 6000;
            u.set_up(first);
            first.Run();
        }
        EXPECT_EQ(OrdinaryRun(), fresh);
    }
}

}  // namespace
