// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// The program leaves its caller's things as it found them: the open file
// description of its standard output (its flags, its offset, what the
// caller wrote there), the terminal (its modes, what was typed on it), the
// process the kernel shows (group, session, priority, limits, name, folder,
// descriptors, signals), and everything outside: it writes nowhere but its
// standard output, and makes no file.

#include "harness.h"

#include <gtest/gtest.h>

#include <set>

namespace {

const std::string callers_line = "the caller's own line\n";

struct Output {
    const char *name;
    std::string before; // written there by the caller first
    Out out;
    bool append = false;
    bool full_pipe = false; // and read only once the program waits on it
};

void PrintTo(const Output &o, std::ostream *os)
{
    *os << o.name;
}

const Output outputs[] = {
    {"File", "", Out::File},
    {"FileAfterTheCallersText", callers_line, Out::File},
    {"FileForAppending", callers_line, Out::File, true},
    {"Pipe", "", Out::Pipe},
    {"FullPipeReadLate", "", Out::Pipe, false, true},
    {"Socket", "", Out::Socket},
    {"DevNull", "", Out::DevNull},
};

class Outputs : public testing::TestWithParam<Output> {};

// Anywhere but on a terminal the text is held to the end: at every pause
// all of it so far is still in the buffer, so none is written early and
// nothing forces line buffering. The caller's text stays before it, an
// append appends, a reader that comes late to a full pipe gets it all, and
// the description's flags are the caller's after the run.
TEST_P(Outputs, HeldToTheEndAndLeftAsFound)
{
    const Output &c = GetParam();
    Options o;
    o.out = c.out;
    o.before = c.before;
    o.append = c.append;
    o.full_pipe = c.full_pipe;
    Child child = start(o);
    ASSERT_EQ(child.unavailable, "");
    int flags = fcntl(child.given_out, F_GETFL);
    if (c.full_pipe) {
        ASSERT_TRUE(wait_in_write(child.pid, child.start + patience));
    }
    std::string filler(child.filler, '.');
    Result r = finish(child);
    EXPECT_TRUE(r.exited(1)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out == Out::DevNull ? "" : c.before + filler + seed30);
    ASSERT_EQ(r.pauses.size(), seed30_pauses.size());
    for (size_t i = 0; i < r.pauses.size(); i++) {
        EXPECT_EQ(r.pauses[i].usec, seed30_pauses[i].usec);
        EXPECT_EQ(r.pauses[i].pending, static_cast<size_t>(seed30_pauses[i].offset))
            << "pause " << i << ": not all of the text so far is still held";
    }
    EXPECT_EQ(r.out_flags, flags) << std::oct << "flags 0" << r.out_flags << ", given 0" << flags;
    expect_no_lookups(r);
}

INSTANTIATE_TEST_SUITE_P(Caller, Outputs, testing::ValuesIn(outputs),
                         [](const testing::TestParamInfo<Output> &i) { return i.param.name; });

struct Terminal {
    const char *name;
    bool cooked;
    unsigned short columns, rows;
};

void PrintTo(const Terminal &t, std::ostream *os)
{
    *os << t.name;
}

const Terminal terminals[] = {
    {"RawNarrow", false, 12, 4},
    {"RawWide", false, 300, 90},
    {"CookedNarrow", true, 12, 4},
    {"CookedWide", true, 300, 90},
};

class Terminals : public testing::TestWithParam<Terminal> {};

// On its controlling terminal, raw or in the modes a shell leaves, narrow
// or wide: at each pause every line so far has arrived and nothing more,
// the modes are the caller's, during the run and after it, and what was
// typed before and during the run is still there to be read.
TEST_P(Terminals, LinesArriveAtTheirPausesAndTheTerminalIsLeftAsFound)
{
    const Terminal &t = GetParam();
    const std::string ahead = "typed ahead\n";
    const std::string during = "typed during\n";
    Options o;
    o.out = Out::Terminal;
    o.cooked = t.cooked;
    o.window.ws_col = t.columns;
    o.window.ws_row = t.rows;
    o.typed_ahead = ahead;
    o.hold = true;
    Child c = start(o);
    if (!c.unavailable.empty()) {
        SKIP_OR_FAIL(c.unavailable);
    }
    termios given{};
    tcgetattr(c.tty, &given);
    auto shown = [&](const std::string &text) {
        return t.cooked ? on_cooked_terminal(text) : text;
    };
    std::string arrived;
    for (size_t i = 0; i < seed30_pauses.size(); i++) {
        ASSERT_TRUE(c.paused()) << "pause " << i;
        arrived += drain(c.master);
        EXPECT_EQ(arrived, shown(seed30.substr(0, static_cast<size_t>(seed30_pauses[i].offset))))
            << "at pause " << i;
        termios now{};
        tcgetattr(c.tty, &now);
        EXPECT_TRUE(same_modes(now, given)) << "the modes changed by pause " << i;
        if (i == 0) {
            type(c, during, t.cooked); // and its echo, if any, is taken
        }
        c.release();
    }
    Result r = finish(c);
    EXPECT_TRUE(r.exited(1)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(arrived + r.out, shown(seed30));
    EXPECT_TRUE(same_modes(r.modes, given)) << "the modes changed by its end";
    EXPECT_EQ(r.typed_left, static_cast<int>(ahead.size() + during.size()))
        << "it read what was typed";
    for (const Pause &p : r.pauses) {
        EXPECT_EQ(p.pending, 0U) << "a line was held back at a pause";
    }
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Caller, Terminals, testing::ValuesIn(terminals),
                         [](const testing::TestParamInfo<Terminal> &i) { return i.param.name; });

// Whether a child can be given a /tmp of its own: a user and mount
// namespace, as an unprivileged user may make where the system allows it.
std::string private_tmp_unavailable()
{
    Folder tmp;
    if (tmp.path.empty()) {
        return "no folder for a /tmp of its own";
    }
    Options o;
    o.private_tmp = tmp.path;
    o.draws = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
    Result r = run(o);
    return r.exited(124) ? "no user and mount namespace for a /tmp of its own" : "";
}

struct Ending {
    const char *name;
    int signal; // sent in its second pause; 0: none
};

void PrintTo(const Ending &e, std::ostream *os)
{
    *os << e.name;
}

const Ending endings[] = {{"ToTheEnd", 0}, {"Terminated", SIGTERM}, {"Quit", SIGQUIT}};

class Elsewhere : public testing::TestWithParam<Ending> {};

// As a shell runs it with its output redirected: standard input and
// standard error on the controlling terminal. Nothing appears on the
// terminal, and no file is made in the working folder, TMPDIR, HOME or
// /tmp, whether it runs to its end or is ended by a signal.
TEST_P(Elsewhere, NothingWrittenButItsOutput)
{
    const Ending &e = GetParam();
    if (e.signal != 0) {
        SKIP_UNDER_A_WRAPPER();
    }
    std::string why = private_tmp_unavailable();
    if (!why.empty()) {
        SKIP_OR_FAIL(why);
    }
    // its /tmp, holding its working folder, TMPDIR and HOME, and a copy of
    // the program and the fakes, which may well lie in the real one
    Folder tmp;
    const std::vector<std::string> places = {"bin",  "bin/libfakes.so", "bin/program", "cwd",
                                             "home", "tmpdir"};
    for (const char *place : {"bin", "cwd", "home", "tmpdir"}) {
        std::filesystem::create_directory(tmp.path + "/" + place);
    }
    std::filesystem::copy_file(program_under_test, tmp.path + "/bin/program");
    std::filesystem::copy_file(fakes_library, tmp.path + "/bin/libfakes.so");
    Options o;
    o.program = "/tmp/bin/program";
    o.fakes = "/tmp/bin/libfakes.so";
    o.controlling_terminal = true;
    o.cooked = true;
    o.hold = true;
    o.cwd = "/tmp/cwd";
    o.env = {"TMPDIR=/tmp/tmpdir", "HOME=/tmp/home"};
    o.private_tmp = tmp.path;
    Child c = start(o);
    if (!c.unavailable.empty()) {
        SKIP_OR_FAIL(c.unavailable);
    }
    for (size_t i = 0; i < seed30_pauses.size(); i++) {
        ASSERT_TRUE(c.paused()) << "pause " << i;
        if (i == 1 && e.signal != 0) {
            kill(c.pid, e.signal);
            break;
        }
        c.release();
    }
    Result r = finish(c);
    if (e.signal == 0) {
        EXPECT_TRUE(r.exited(1)) << "status " << r.status;
        EXPECT_EQ(r.out, seed30);
    } else {
        EXPECT_TRUE(r.killed_by(e.signal)) << "status " << r.status;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.terminal, "") << "it wrote on the terminal";
    std::vector<std::string> left;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator files(tmp.path, ec);
    std::transform(begin(files), end(files), std::back_inserter(left),
                   [&](const auto &f) { return f.path().lexically_relative(tmp.path).string(); });
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, places) << "it made files in its /tmp, working folder, TMPDIR or HOME";
}

INSTANTIATE_TEST_SUITE_P(Caller, Elsewhere, testing::ValuesIn(endings),
                         [](const testing::TestParamInfo<Ending> &i) { return i.param.name; });

// The fields of /proc/PID/stat after the name: [0] is the state, [2] the
// process group, [3] the session, [16] the nice value.
std::vector<std::string> stat_fields(pid_t pid)
{
    std::string stat = read_path("/proc/" + std::to_string(pid) + "/stat");
    return split(stat.substr(stat.rfind(')') + 1));
}

std::set<std::string> open_descriptors(pid_t pid)
{
    std::set<std::string> fds;
    std::error_code ec;
    for (const auto &e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        fds.insert(e.path().filename().string());
    }
    return fds;
}

std::string link_of(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::read_symlink(path, ec).string();
}

// In every pause, the kernel shows the process as its caller gave it: its
// process group and session, its priority, its resource limits, its name,
// its working folder and its open descriptors, standard input among them,
// open and unread, and a writer into it can go on writing.
TEST(ProcessAsFound, InEveryPauseAsItsCallerGaveIt)
{
    SKIP_UNDER_A_WRAPPER();
    Folder cwd;
    const std::string typed = "typed for it\n";
    Options o;
    o.hold = true;
    o.cwd = cwd.path;
    o.typed = typed;
    Child c = start(o);
    ASSERT_EQ(c.unavailable, "");
    const std::string name =
        std::filesystem::path(program_under_test).filename().string().substr(0, 15);
    const std::string stdin_pipe = link_of("/proc/self/fd/" + std::to_string(c.stdin_writer));
    std::vector<rlimit> limits(RLIM_NLIMITS);
    for (int i = 0; i < RLIM_NLIMITS; i++) {
        getrlimit(static_cast<__rlimit_resource>(i), &limits[static_cast<size_t>(i)]);
    }
    limits[RLIMIT_CORE].rlim_cur = 0; // as the harness gives it
    size_t written = typed.size();
    for (size_t i = 0; i < seed30_pauses.size(); i++) {
        ASSERT_TRUE(c.paused()) << "pause " << i;
        std::vector<std::string> stat = stat_fields(c.pid);
        ASSERT_GT(stat.size(), 16U);
        EXPECT_EQ(stat[2], std::to_string(getpgrp())) << "process group";
        EXPECT_EQ(stat[3], std::to_string(getsid(0))) << "session";
        EXPECT_EQ(stat[16], std::to_string(getpriority(PRIO_PROCESS, 0))) << "nice value";
        EXPECT_EQ(read_path("/proc/" + std::to_string(c.pid) + "/comm"), name + "\n");
        EXPECT_EQ(link_of("/proc/" + std::to_string(c.pid) + "/cwd"),
                  std::filesystem::canonical(cwd.path).string());
        // 0, 1 and 2, and the fakes' 8 and 9
        EXPECT_EQ(open_descriptors(c.pid), (std::set<std::string>{"0", "1", "2", "8", "9"}));
        EXPECT_EQ(link_of("/proc/" + std::to_string(c.pid) + "/fd/0"), stdin_pipe);
        EXPECT_EQ(queued(c.stdin_writer), static_cast<int>(written)) << "it read its input";
        EXPECT_EQ(write(c.stdin_writer, "more\n", 5), 5);
        written += 5;
        for (int l = 0; l < RLIM_NLIMITS; l++) {
            rlimit now{};
            prlimit(c.pid, static_cast<__rlimit_resource>(l), nullptr, &now);
            const rlimit &was = limits[static_cast<size_t>(l)];
            EXPECT_TRUE(now.rlim_cur == was.rlim_cur && now.rlim_max == was.rlim_max)
                << "resource limit " << l << " is " << now.rlim_cur << "/" << now.rlim_max;
        }
        c.release();
    }
    Result r = finish(c);
    EXPECT_TRUE(r.exited(1)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.out, seed30);
}

} // namespace
