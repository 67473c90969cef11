// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// Runs the program as a child process with the fakes library preloaded, in
// the surroundings a case asks for, and collects what it printed, the draws
// it took, the seeds it set, the pauses it asked for and the variables it
// looked up. The build names the program and the fakes, and builds the
// expected text in, so the suite runs wherever it is copied; the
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
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

// Under a wrapper the kernel shows the wrapper's process: its handlers, its
// name, its messages on the way out. A case about the program's own process
// does not apply there.
#define SKIP_UNDER_A_WRAPPER()                                                                     \
    do {                                                                                           \
        if (!wrapper.empty()) {                                                                    \
            GTEST_SKIP() << "under PROGRAM_TEST_WRAPPER the kernel shows the wrapper's process";   \
        }                                                                                          \
    } while (false)

using Clock = std::chrono::steady_clock;

inline long long millis(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// How long the harness waits on a child before it gives up on it: far
// beyond any run, so that only a program that hangs ever reaches it.
constexpr auto patience = std::chrono::seconds(60);

// the environment's value of name, if set and not empty, else otherwise
inline std::string setting(const char *name, std::string otherwise)
{
    const char *value = getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::move(otherwise);
}

inline const std::string program_under_test = setting("PROGRAM_UNDER_TEST", PROGRAM);
inline const std::string fakes_library = setting("PROGRAM_TEST_FAKES", FAKES);
inline const std::string wrapper = setting("PROGRAM_TEST_WRAPPER", "");

struct Pause {
    unsigned usec;
    long offset;    // bytes the program had printed when it paused, -1 where stdout cannot tell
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
    File, // a file, after what the caller wrote there first, if anything
    Closed,
    DevFull,
    DevNull,
    Terminal, // a pseudo-terminal, its controlling terminal; raw unless cooked
    Pipe,     // read to the end, or until read_lines lines have come, then closed
    Socket,   // a stream socket, read to the end
};

struct Options {
    std::string program = program_under_test;
    std::string fakes = fakes_library;
    std::optional<std::string> draws; // scripted draws; unset: the real generator
    std::vector<std::string> args;
    std::vector<std::string> env; // added to the environment
    bool inherit_env = true;      // false: only the preload and the sanitizers' settings
    Out out = Out::File;
    int read_lines = -1;               // Out::Pipe: lines read before the reader leaves; -1: all
    std::string before;                // Out::File: what the caller wrote there first
    bool append = false;               // Out::File: opened for appending, at its start
    bool full_pipe = false;            // Out::Pipe: full already (Child::filler)
    bool cooked = false;               // Out::Terminal: in the modes a shell leaves it in, not raw
    winsize window{};                  // Out::Terminal and controlling_terminal: its size
    std::string typed_ahead;           // Out::Terminal: typed on it before the program starts
    bool controlling_terminal = false; // stdin and stderr on one, stdout as out says
    std::optional<std::string> typed;  // stdin: a pipe holding this, still open for writing
    bool real_sleep = false;
    bool hold = false; // each pause lasts until the test lets it end (Child::release)
    bool line_buffered = false;
    bool close_stdin = false;
    bool own_group = false;   // a process group of its own, as a shell gives a job
    std::vector<int> ignored; // signals the caller has set to be ignored
    std::string cwd;
    std::string private_tmp; // a folder that it sees as /tmp
};

struct Result {
    int status = -1; // as from waitpid
    bool timed_out = false;
    std::string unavailable; // why the surroundings asked for could not be made, if so
    std::string out, err;
    std::string terminal; // controlling_terminal: what it showed
    std::vector<Pause> pauses;
    std::vector<std::string> wakes; // of each pause that ended: "woke" or "woke interrupted"
    std::vector<long> draws;
    std::vector<unsigned> seeds;
    std::vector<std::string> lookups; // environment variables the program looked up
    int out_flags = -1;               // the status flags of stdout's open file description, after
    termios modes{};                  // a terminal's modes, after
    int typed_left = -1;              // bytes typed on a terminal and still unread, after
    Clock::duration whole{};          // from start to exit
    Clock::duration after_left{};     // Out::Pipe: from the reader leaving to exit

    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool killed_by(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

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

inline std::string read_path(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What fd has to give now, without waiting. On a terminal's master side a
// read first takes in what the other side has written, so nothing written
// there before the call is missed.
inline std::string drain(int fd)
{
    std::string s;
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char buf[4096];
    for (ssize_t n = 0; (n = read(fd, buf, sizeof buf)) > 0;) {
        s.append(buf, static_cast<size_t>(n));
    }
    fcntl(fd, F_SETFL, flags);
    return s;
}

// Bytes waiting to be read from fd, such as input typed on a terminal.
inline int queued(int fd)
{
    int n = -1;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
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
                path = std::filesystem::absolute(name).string();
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
    Folder(Folder &&) = delete;
    Folder &operator=(Folder &&) = delete;

    bool empty() const
    {
        std::error_code ec;
        return std::filesystem::is_empty(path, ec);
    }
};

// Once at the start of every run of the suite: what it tests, in the log;
// and a misspelt setting of the family above fails the run, since it would
// otherwise test the program just built without a word.
class Announce : public testing::Environment {
  public:
    void SetUp() override
    {
        // a case that writes to a program that has closed its end fails;
        // the suite does not die (its children get the default back)
        static_cast<void>(signal(SIGPIPE, SIG_IGN));
        printf("program under test: %s\nfakes: %s\nwrapper: %s\n", program_under_test.c_str(),
               fakes_library.c_str(), wrapper.empty() ? "none" : wrapper.c_str());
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
inline std::vector<std::string> command(const std::string &program,
                                        const std::vector<std::string> &args)
{
    std::vector<std::string> argv = split(wrapper);
    argv.push_back(program);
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

// Waits for pid to end, or with stops also to stop, until deadline; kills
// it if it is still running then.
inline int wait_until(pid_t pid, Clock::time_point deadline, bool &timed_out, bool stops = false)
{
    int status = -1;
    while (waitpid(pid, &status, WNOHANG | (stops ? WUNTRACED : 0)) == 0) {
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

// Waits until pid sits in a write() to a full pipe; false if it ends or the
// deadline passes first. The kernel names the call by its number in the
// process's own system call table (a 32-bit program's differs), and where
// it waits by the kernel's function, which is the surer sign.
inline bool wait_in_write(pid_t pid, Clock::time_point deadline)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string in_write = std::to_string(SYS_write) + " ";
    while (Clock::now() < deadline) {
        std::string stat = read_path(proc + "/stat");
        std::string call = read_path(proc + "/syscall");
        if (stat.empty() || stat.find(") Z ") != std::string::npos) {
            return false; // it has ended
        }
        if (call.rfind(in_write, 0) == 0 ||
            read_path(proc + "/wchan").find("pipe_write") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Whether two sets of terminal modes are the same, field by field.
inline bool same_modes(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

struct Child {
    pid_t pid = -1;
    Out kind = Out::File;
    int read_lines = -1;
    size_t filler = 0;         // Options::full_pipe: the bytes the pipe was full of
    int out = -1;              // the capture: a file, or the reading end
    int given_out = -1;        // the caller's own copy of what the program's stdout is
    int err = -1, log = -1;    // captures of stderr and of the fakes' log
    int control = -1;          // Options::hold: the test's end of the fakes' fd 8
    int master = -1, tty = -1; // a terminal's two sides, both kept by the test
    int stdin_writer = -1, stdin_reader = -1; // Options::typed: the test's ends of stdin
    Clock::time_point start;
    std::string unavailable;
    bool holding = false; // in a pause that the test has not let end

    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    Child(Child &&other) noexcept { *this = std::move(other); }
    Child &operator=(Child &&other) noexcept
    {
        std::swap(pid, other.pid);
        kind = other.kind;
        read_lines = other.read_lines;
        filler = other.filler;
        for (int Child::*fd :
             {&Child::out, &Child::given_out, &Child::err, &Child::log, &Child::control,
              &Child::master, &Child::tty, &Child::stdin_writer, &Child::stdin_reader}) {
            std::swap(this->*fd, other.*fd);
        }
        start = other.start;
        unavailable = other.unavailable;
        holding = other.holding;
        return *this;
    }
    // A case that ends early, by a failed assertion, leaves no process
    // running and nothing open.
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close_all();
    }
    void close_all()
    {
        std::vector<int> kept = {out,    given_out, err,          log,         control,
                                 master, tty,       stdin_writer, stdin_reader};
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        for (int fd : kept) {
            if (fd >= 0) {
                close(fd);
            }
        }
        out = given_out = err = log = control = master = tty = stdin_writer = stdin_reader = -1;
    }

    // Options::hold: waits until the program is in its next pause; false if
    // it ended first
    bool paused()
    {
        char said[6];
        pollfd p{control, POLLIN, 0};
        auto left = std::max(millis(start + patience - Clock::now()), 0LL);
        holding = poll(&p, 1, static_cast<int>(left)) > 0 && read(control, said, sizeof said) == 6;
        return holding;
    }
    // Options::hold: lets the pause it is in end
    void release()
    {
        static_cast<void>(send(control, "g", 1, MSG_NOSIGNAL));
        holding = false;
    }
    // Waits until it has ended, leaving it for finish() to collect; false
    // if it is still running when patience runs out.
    bool ended() const
    {
        while (Clock::now() < start + patience) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid == pid) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// The files the child needs for stdout, made before it starts.
inline bool give_stdout(const Options &opt, Child &c, int &child_end)
{
    int fds[2] = {-1, -1};
    switch (opt.out) {
    case Out::File:
        c.out = anonymous_file("stdout");
        if (!opt.before.empty() && write(c.out, opt.before.data(), opt.before.size()) < 0) {
            return false;
        }
        if (opt.append) {
            fcntl(c.out, F_SETFL, fcntl(c.out, F_GETFL) | O_APPEND);
            lseek(c.out, 0, SEEK_SET);
        }
        c.given_out = fcntl(c.out, F_DUPFD_CLOEXEC, 0);
        child_end = c.out;
        return true;
    case Out::DevNull:
    case Out::DevFull:
        c.given_out =
            open(opt.out == Out::DevNull ? "/dev/null" : "/dev/full", O_WRONLY | O_CLOEXEC);
        child_end = c.given_out;
        return c.given_out >= 0;
    case Out::Pipe:
    case Out::Socket:
        if ((opt.out == Out::Pipe ? pipe2(fds, O_CLOEXEC)
                                  : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)) != 0) {
            return false;
        }
        c.out = fds[0];
        child_end = fds[1];
        c.given_out = fcntl(fds[1], F_DUPFD_CLOEXEC, 0);
        if (opt.full_pipe) {
            fcntl(fds[1], F_SETFL, O_NONBLOCK);
            for (ssize_t n = 0; (n = write(fds[1], "........", 8)) > 0;) {
                c.filler += static_cast<size_t>(n);
            }
            fcntl(fds[1], F_SETFL, 0);
        }
        return true;
    case Out::Closed:
    case Out::Terminal:
        return true;
    }
    return false;
}

// In the child: the caller's signal state, limits and process group, then
// its stdin, stdout, stderr and the fakes' descriptors, then the program.
[[noreturn]] inline void become_program(const Options &opt, const Child &c, int out,
                                        std::vector<char *> &argp, std::vector<char *> &envp)
{
    // a caller's signals: every one at its default, but what it ignores,
    // and none blocked
    for (int sig = 1; sig < NSIG; sig++) {
        bool ignore = std::find(opt.ignored.begin(), opt.ignored.end(), sig) != opt.ignored.end();
        static_cast<void>(signal(sig, ignore ? SIG_IGN : SIG_DFL));
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // no core file, unless the program raises its own limit
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
    if (opt.own_group) {
        setpgid(0, 0);
    }
    if (!opt.private_tmp.empty()) {
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            _exit(124);
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(opt.private_tmp.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0) {
            _exit(124);
        }
    }
    if (c.tty >= 0) {
        setsid();
        ioctl(c.tty, TIOCSCTTY, 0);
        dup2(c.tty, 0);
        dup2(c.tty, opt.out == Out::Terminal ? 1 : 2);
    }
    if (c.stdin_reader >= 0) {
        dup2(c.stdin_reader, 0);
    }
    // stdin, stdout and stderr come from numbers above 2; the fakes' own go
    // to 8 and 9 last, from numbers above those, so none is overwritten
    // before it is moved
    int control = c.control >= 0 ? fcntl(c.control, F_DUPFD_CLOEXEC, 10) : -1;
    int log = fcntl(c.log, F_DUPFD_CLOEXEC, 10);
    if (out >= 0) {
        dup2(out, 1);
    } else if (opt.out == Out::Closed) {
        close(1);
    }
    if (!opt.controlling_terminal) {
        dup2(c.err, 2);
    }
    if (control >= 0) {
        dup2(control, 8);
    }
    dup2(log, 9);
    if (opt.close_stdin) {
        close(0);
    }
    // nothing else of the test's is open in it
    for (int fd = 3; fd < 8; fd++) {
        close(fd);
    }
    closefrom(10);
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) {
        _exit(126);
    }
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
}

// The text a terminal shows for text, when it turns each "\n" into "\r\n"
// as a terminal in its usual modes does.
inline std::string on_cooked_terminal(const std::string &text)
{
    std::string shown;
    for (char ch : text) {
        shown += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    return shown;
}

// Types text on a terminal's keyboard side and waits until the terminal
// has taken it in: in cooked mode until it has echoed it (which it returns),
// else until it is queued for reading.
inline std::string type(const Child &c, const std::string &text, bool cooked)
{
    int before = queued(c.tty);
    if (write(c.master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return "";
    }
    std::string echo;
    auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        if (cooked ? echo.size() >= on_cooked_terminal(text).size()
                   : queued(c.tty) >= before + static_cast<int>(text.size())) {
            break;
        }
        if (cooked) {
            echo += read_stream(c.master, Clock::now() + std::chrono::milliseconds(10), -1);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return echo;
}

// The child's environment: the caller's, less the fakes' settings unless
// inherit_env is false, then the case's own, the preload and the fakes'.
inline std::vector<std::string> environment(const Options &opt)
{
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
    env.push_back("LD_PRELOAD=" + opt.fakes);
    if (opt.draws) {
        env.push_back("FAKE_DRAWS=" + *opt.draws);
    }
    if (opt.hold) {
        env.emplace_back("FAKE_SLEEP=hold");
    } else if (opt.real_sleep) {
        env.emplace_back("FAKE_SLEEP=real");
    }
    if (opt.line_buffered) {
        env.emplace_back("FAKE_LINE_BUFFERED=1");
    }
    return env;
}

// The pseudo-terminal of Out::Terminal and controlling_terminal, in the
// modes and size asked for, with what was typed ahead.
inline bool give_terminal(const Options &opt, Child &c)
{
    winsize window = opt.window;
    if (openpty(&c.master, &c.tty, nullptr, nullptr, &window) != 0) {
        c.unavailable = std::string("no pseudo-terminal: ") + strerror(errno);
        return false;
    }
    fcntl(c.master, F_SETFD, FD_CLOEXEC);
    fcntl(c.tty, F_SETFD, FD_CLOEXEC);
    termios modes{};
    tcgetattr(c.tty, &modes);
    if (!opt.cooked) {
        cfmakeraw(&modes); // so "\n" stays "\n"
    }
    tcsetattr(c.tty, TCSANOW, &modes);
    if (opt.out == Out::Terminal) {
        c.out = c.master;
        c.given_out = c.tty;
    }
    if (!opt.typed_ahead.empty()) {
        type(c, opt.typed_ahead, opt.cooked);
    }
    return true;
}

// The other ends of what the child is given besides its stdout: the
// socket of held pauses (for its fd 8) and the pipe of its stdin.
inline bool give_ends(const Options &opt, Child &c, int &fakes_end)
{
    int ends[2] = {-1, -1};
    if (opt.hold) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            c.unavailable = "no socket for the held pauses";
            return false;
        }
        c.control = ends[0];
        fakes_end = ends[1];
    }
    if (opt.typed) {
        if (pipe2(ends, O_CLOEXEC) != 0 ||
            write(ends[1], opt.typed->data(), opt.typed->size()) < 0) {
            c.unavailable = "no pipe for stdin";
            return false;
        }
        c.stdin_reader = ends[0];
        c.stdin_writer = ends[1];
    }
    return true;
}

// Starts the program as opt says; finish() collects it.
inline Child start(const Options &opt = {})
{
    std::vector<std::string> argv = command(opt.program, opt.args);
    std::vector<std::string> env = environment(opt);
    std::vector<char *> argp = pointers(argv);
    std::vector<char *> envp = pointers(env);

    Child c;
    c.kind = opt.out;
    c.read_lines = opt.read_lines;
    c.err = anonymous_file("stderr");
    c.log = anonymous_file("log");
    int out = -1;
    int fakes_end = -1;
    if (!give_stdout(opt, c, out)) {
        c.unavailable = std::string("no ") + (opt.out == Out::Socket ? "socket" : "pipe or file");
        return c;
    }
    if (!give_ends(opt, c, fakes_end) ||
        ((opt.out == Out::Terminal || opt.controlling_terminal) && !give_terminal(opt, c))) {
        return c;
    }
    c.start = Clock::now();
    c.pid = fork();
    if (c.pid == 0) {
        c.control = fakes_end;
        become_program(opt, c, out, argp, envp);
    }
    if (c.pid > 0 && opt.own_group) {
        setpgid(c.pid, c.pid); // as a shell does too, so that either may come first
    }
    // the child's ends, which only it keeps
    for (int end : {fakes_end, c.stdin_reader, out != c.out && out != c.given_out ? out : -1}) {
        if (end >= 0) {
            close(end);
        }
    }
    c.stdin_reader = -1;
    if (c.pid < 0) {
        c.unavailable = std::string("no process: ") + strerror(errno);
    }
    return c;
}

// Reads the fakes' log into r.
inline void read_log(const std::string &log, Result &r)
{
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "srand") {
            unsigned seed = 0;
            words >> seed;
            r.seeds.push_back(seed);
        } else if (word == "rand") {
            long draw = 0;
            words >> draw;
            r.draws.push_back(draw);
        } else if (word == "usleep") {
            Pause p{};
            std::string label;
            words >> p.usec >> label >> p.offset >> label >> p.pending;
            r.pauses.push_back(p);
        } else if (word == "woke") {
            r.wakes.push_back(line);
        } else if (word == "getenv") {
            r.lookups.push_back(line.substr(7));
        }
    }
}

// Until the child ends: reads what it writes to a pipe, socket or terminal,
// and lets each held pause end. Returns whether it was collected here.
inline bool follow(Child &c, Result &r, Clock::time_point deadline)
{
    if (c.holding) {
        c.release();
    }
    std::vector<pollfd> watch;
    for (int fd : {c.kind == Out::File ? -1 : c.out, c.control}) {
        if (fd >= 0) {
            watch.push_back({fd, POLLIN, 0});
        }
    }
    pid_t ended = 0;
    while ((ended = waitpid(c.pid, &r.status, WNOHANG)) == 0 && Clock::now() < deadline) {
        if (poll(watch.data(), watch.size(), 1) <= 0) {
            continue;
        }
        for (const pollfd &p : watch) {
            char said[6];
            if ((p.revents & POLLIN) == 0) {
                continue;
            }
            if (p.fd != c.control) {
                r.out += drain(p.fd);
            } else if (read(c.control, said, sizeof said) == 6) {
                c.release();
            }
        }
    }
    return ended == c.pid;
}

// Waits for the child to end, letting each held pause end, and collects
// everything; closes all it kept.
inline Result finish(Child &c)
{
    Result r;
    r.unavailable = c.unavailable;
    if (c.pid > 0) {
        auto deadline = c.start + patience;
        if (c.kind == Out::Pipe && c.read_lines >= 0) {
            r.out = read_stream(c.out, deadline, c.read_lines);
            close(c.out);
            c.out = -1;
        }
        auto left = Clock::now();
        if (!follow(c, r, deadline)) {
            r.status = wait_until(c.pid, deadline, r.timed_out);
        }
        r.whole = Clock::now() - c.start;
        r.after_left = Clock::now() - left;
        r.out += c.kind == Out::File ? read_all(c.out) : c.out >= 0 ? drain(c.out) : "";
        r.terminal = c.kind != Out::Terminal && c.master >= 0 ? drain(c.master) : "";
    }
    r.out_flags = c.given_out >= 0 ? fcntl(c.given_out, F_GETFL) : -1;
    if (c.tty >= 0) {
        tcgetattr(c.tty, &r.modes);
        r.typed_left = queued(c.tty);
    }
    r.err = read_all(c.err);
    read_log(read_all(c.log), r);
    c.close_all();
    c.pid = -1; // collected
    return r;
}

// The program looked up no environment variable. (Under a wrapper the
// wrapper's own code runs in the process too and may look some up.)
inline void expect_no_lookups(const Result &r)
{
    if (wrapper.empty()) {
        EXPECT_EQ(r.lookups, std::vector<std::string>{}) << "it looked up environment variables";
    }
}

inline Result run(const Options &opt = {})
{
    Child c = start(opt);
    return finish(c);
}

// tests/seed30.txt, built in below, and the pauses were not recorded from
// this program. They were worked out from the 74 draws glibc 2.36 on x86-64
// gives after srand(30), by a separate calculation that took the draws in
// the order of the script and did each float step with explicit rounding to
// single precision, then formatted each reading with %f. Redirected to a
// file, the text is all still in the buffer at every pause.
inline const std::string seed30 = {
#include "seed30.txt.inc"
};
inline const std::vector<Pause> seed30_pauses = {
    {103149, 25, 25}, {82217, 38, 38},  {112831, 53, 53},
    {57178, 66, 66},  {120038, 74, 74}, {91840, 84, 84},
};
