// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// Runs the program as a child process with the fakes library preloaded, and
// collects what it printed, the draws it took, the seeds it set and the
// pauses it asked for. The build names the program and the fakes, and builds
// the expected text in, so the suite runs wherever it is copied; the
// environment can name others:
//   PROGRAM_UNDER_TEST    the program to test, such as an installed one
//   PROGRAM_TEST_FAKES    the fakes library built for that program's target
//   PROGRAM_TEST_WRAPPER  a command to run every child under, such as
//                         "valgrind -q --error-exitcode=99" or
//                         "qemu-m68k-static -L /usr/m68k-linux-gnu"
//   PROGRAM_TEST_STRICT   set: a case that its surroundings cannot offer (a
//                         locale, a terminal) fails instead of being skipped

#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Skips a case whose surroundings are missing, with the reason; under
// PROGRAM_TEST_STRICT, fails it.
#define SKIP_OR_FAIL(why)                                                                          \
    do {                                                                                           \
        const char *strict = getenv("PROGRAM_TEST_STRICT");                                        \
        if (strict != nullptr && *strict != '\0') {                                                \
            FAIL() << (why) << " (PROGRAM_TEST_STRICT is set)";                                    \
        }                                                                                          \
        GTEST_SKIP() << (why);                                                                     \
    } while (false)

using Clock = std::chrono::steady_clock;

inline long long millis(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

struct Pause {
    unsigned usec;
    long offset;    // bytes the program had printed when it paused, -1 on a terminal
    size_t pending; // bytes of those still in its buffer, not yet written
    bool operator==(const Pause &o) const
    {
        return usec == o.usec && offset == o.offset && pending == o.pending;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Pause &p)
{
    return os << "{" << p.usec << " at " << p.offset << " pending " << p.pending << "}";
}

enum class Out {
    File,
    Closed,
    DevFull,
    Terminal, // a pseudo-terminal in raw mode, so "\n" stays "\n"
    Pipe,     // read until read_lines lines have come, then closed
};

struct Options {
    std::optional<std::string> draws; // scripted draws; unset: the real generator
    std::vector<std::string> args;
    std::vector<std::string> env; // added to the environment
    bool inherit_env = true;      // false: only the preload and the sanitizers' settings
    Out out = Out::File;
    int read_lines = 0; // Out::Pipe
    bool real_sleep = false;
    bool line_buffered = false;
    bool close_stdin = false;
    std::string cwd;
};

struct Result {
    int status = -1; // as from waitpid
    bool timed_out = false;
    std::string unavailable; // why the output asked for could not be made, if so
    std::string out, err;
    std::vector<Pause> pauses;
    std::vector<long> draws;
    std::vector<unsigned> seeds;
    Clock::duration whole{};      // from start to exit
    Clock::duration after_left{}; // Out::Pipe: from the reader leaving to exit

    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

    // stdout with each pause shown as <USEC> where it fell
    std::string annotated() const
    {
        std::string s;
        size_t at = 0;
        for (const Pause &p : pauses) {
            size_t upto = p.offset < 0 ? at : static_cast<size_t>(p.offset);
            s += out.substr(at, upto - at) + "<" + std::to_string(p.usec) + ">";
            at = upto;
        }
        return s + out.substr(at);
    }
};

// A file that needs no folder: the captures work wherever TMPDIR points.
inline int anonymous_file(const char *name)
{
    return memfd_create(name, MFD_CLOEXEC);
}

// An empty folder of its own, in TMPDIR if it can, else in /tmp, else in
// the current one, removed with all in it when the case ends, however it
// ends; path is empty if no place would take one.
struct Folder {
    std::string path;
    Folder()
    {
        std::vector<std::string> places;
        const char *tmpdir = getenv("TMPDIR");
        if (tmpdir != nullptr && *tmpdir != '\0') {
            places.emplace_back(tmpdir);
        }
        places.insert(places.end(), {"/tmp", "."});
        for (const std::string &place : places) {
            std::string name = place + "/program-test-XXXXXX";
            if (mkdtemp(name.data()) != nullptr) {
                path = name;
                return;
            }
        }
    }
    ~Folder()
    {
        std::error_code ec;
        if (!path.empty()) {
            std::filesystem::remove_all(path, ec);
        }
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
};

inline std::string read_all(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n = 0;
    for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) {
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

inline std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> words;
    std::istringstream in(s);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// the environment's value of name, if set and not empty, else otherwise
inline std::string setting(const char *name, std::string otherwise)
{
    const char *value = getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::move(otherwise);
}

inline const std::string program_under_test = setting("PROGRAM_UNDER_TEST", PROGRAM);
inline const std::string fakes_library = setting("PROGRAM_TEST_FAKES", FAKES);

// Once at the start of every run of the suite: what it tests, in the log;
// and a misspelt setting of the family above fails the run, since it would
// otherwise test the program just built without a word.
class Announce : public testing::Environment {
  public:
    void SetUp() override
    {
        printf("program under test: %s\nfakes: %s\nwrapper: %s\n", program_under_test.c_str(),
               fakes_library.c_str(), setting("PROGRAM_TEST_WRAPPER", "none").c_str());
        const std::vector<std::string> known = {"PROGRAM_UNDER_TEST", "PROGRAM_TEST_FAKES",
                                                "PROGRAM_TEST_WRAPPER", "PROGRAM_TEST_STRICT"};
        for (char **e = environ; *e != nullptr; e++) {
            std::string name(*e, strcspn(*e, "="));
            bool ours = name.rfind("PROGRAM_TEST", 0) == 0 || name.rfind("PROGRAM_UNDER", 0) == 0;
            if (ours && std::find(known.begin(), known.end(), name) == known.end()) {
                ADD_FAILURE() << name << " is not a setting of this suite; its settings are "
                              << testing::PrintToString(known);
            }
        }
    }
};
inline testing::Environment *const announced = testing::AddGlobalTestEnvironment(new Announce);

// argv for the program: the wrapper's words, then the program and args
inline std::vector<std::string> command(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = split(setting("PROGRAM_TEST_WRAPPER", ""));
    argv.push_back(program_under_test);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

inline std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), p.begin(),
                   [](std::string &s) { return s.data(); });
    return p;
}

// Waits for pid until deadline; kills it if it is still running then.
inline int wait_until(pid_t pid, Clock::time_point deadline, bool &timed_out)
{
    int status = -1;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
}

// Reads fd until end of file, error, lines newlines or the deadline.
inline std::string read_stream(int fd, Clock::time_point deadline, int lines = -1)
{
    std::string got;
    char buf[256];
    while (lines != 0) {
        auto left = std::max(millis(deadline - Clock::now()), 0LL);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        // one byte at a time when counting lines, so nothing past them is taken
        ssize_t n = read(fd, buf, lines > 0 ? 1 : sizeof buf);
        if (n <= 0) {
            break; // end of file, or EIO once a terminal's last writer is gone
        }
        got.append(buf, static_cast<size_t>(n));
        lines -= lines > 0 && buf[0] == '\n' ? 1 : 0;
    }
    return got;
}

struct Child {
    pid_t pid = -1;
    int out = -1, err = -1, log = -1; // captures; out is the reading end for a terminal or pipe
    Out kind = Out::File;
    int read_lines = 0;
    Clock::time_point start;
    std::string unavailable;
};

// In the child: its stdout, stderr and log where opt says, then the program.
[[noreturn]] inline void become_program(const Options &opt, const Child &c, int pipe_out,
                                        std::vector<char *> &argp, std::vector<char *> &envp)
{
    if (opt.out == Out::Terminal) {
        termios raw{};
        tcgetattr(1, &raw);
        cfmakeraw(&raw);
        tcsetattr(1, TCSANOW, &raw);
    }
    static_cast<void>(signal(SIGPIPE, SIG_DFL)); // as a shell would leave it
    // stdout first, then stderr, then the log: each dup2 may reuse the
    // number of one already moved, never of one still to move
    if (opt.out == Out::File) {
        dup2(c.out, 1);
    } else if (opt.out == Out::Pipe) {
        dup2(pipe_out, 1);
    } else if (opt.out == Out::DevFull) {
        dup2(open("/dev/full", O_WRONLY), 1);
    } else if (opt.out == Out::Closed) {
        close(1);
    }
    dup2(c.err, 2);
    dup2(c.log, 9);
    if (opt.close_stdin) {
        close(0);
    }
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) {
        _exit(126);
    }
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
}

// Starts the program as opt says; finish() collects it.
inline Child start(const Options &opt = {})
{
    std::vector<std::string> argv = command(opt.args);
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) {
        std::string var = *e;
        bool ours = var.rfind("FAKE_", 0) == 0 || var.rfind("LD_PRELOAD=", 0) == 0;
        bool sanitizer = var.rfind("ASAN_OPTIONS=", 0) == 0 || var.rfind("UBSAN_OPTIONS=", 0) == 0;
        if ((opt.inherit_env && !ours) || sanitizer) {
            env.push_back(var);
        }
    }
    env.insert(env.end(), opt.env.begin(), opt.env.end());
    env.push_back("LD_PRELOAD=" + fakes_library);
    if (opt.draws) {
        env.push_back("FAKE_DRAWS=" + *opt.draws);
    }
    if (opt.real_sleep) {
        env.emplace_back("FAKE_SLEEP=real");
    }
    if (opt.line_buffered) {
        env.emplace_back("FAKE_LINE_BUFFERED=1");
    }
    std::vector<char *> argp = pointers(argv);
    std::vector<char *> envp = pointers(env);

    Child c;
    c.kind = opt.out;
    c.read_lines = opt.read_lines;
    c.err = anonymous_file("stderr");
    c.log = anonymous_file("log");
    int pipe_fds[2] = {-1, -1};
    if (opt.out == Out::File) {
        c.out = anonymous_file("stdout");
    } else if (opt.out == Out::Pipe && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        c.unavailable = "no pipe";
        return c;
    }
    c.start = Clock::now();
    if (opt.out == Out::Terminal) {
        c.pid = forkpty(&c.out, nullptr, nullptr, nullptr);
        if (c.pid < 0) {
            c.unavailable = std::string("no pseudo-terminal: ") + strerror(errno);
            return c;
        }
    } else {
        c.pid = fork();
    }
    if (c.pid == 0) {
        become_program(opt, c, pipe_fds[1], argp, envp);
    }
    if (opt.out == Out::Pipe) {
        close(pipe_fds[1]);
        c.out = pipe_fds[0];
    }
    return c;
}

inline Result finish(const Child &c)
{
    Result r;
    r.unavailable = c.unavailable;
    if (c.pid > 0) {
        auto deadline = c.start + std::chrono::seconds(60);
        if (c.kind == Out::Terminal || c.kind == Out::Pipe) {
            r.out = read_stream(c.out, deadline, c.kind == Out::Pipe ? c.read_lines : -1);
            close(c.out);
        }
        auto left = Clock::now();
        r.status = wait_until(c.pid, deadline, r.timed_out);
        r.whole = Clock::now() - c.start;
        r.after_left = Clock::now() - left;
        if (c.kind == Out::File) {
            r.out = read_all(c.out);
            close(c.out);
        }
    }
    r.err = read_all(c.err);
    std::istringstream lines(read_all(c.log));
    for (std::string word; lines >> word;) {
        if (word == "srand") {
            unsigned seed = 0;
            lines >> seed;
            r.seeds.push_back(seed);
        } else if (word == "rand") {
            long draw = 0;
            lines >> draw;
            r.draws.push_back(draw);
        } else if (word == "usleep") {
            Pause p{};
            std::string label;
            lines >> p.usec >> label >> p.offset >> label >> p.pending;
            r.pauses.push_back(p);
        }
    }
    close(c.err);
    close(c.log);
    return r;
}

inline Result run(const Options &opt = {})
{
    Child c = start(opt);
    return finish(c);
}

// tests/seed30.txt, built in below, and the pauses were not recorded from this program.
// They were worked out from the 74 draws glibc 2.36 on x86-64 gives after
// srand(30), by a separate calculation that took the draws in the order of
// the script and did each float step with explicit rounding to single
// precision, then formatted each reading with %f. Redirected to a file, the
// text is all still in the buffer at every pause.
inline const std::string seed30 = {
#include "seed30.inc"
};
inline const std::vector<Pause> seed30_pauses = {
    {103149, 25, 25}, {82217, 38, 38},  {112831, 53, 53},
    {57178, 66, 66},  {120038, 74, 74}, {91840, 84, 84},
};
