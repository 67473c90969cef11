// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// Signals end, stop and leave the program as they do any program that
// handles none: a signal whose default ends a process ends it there and
// then, by that signal, with no text written and no core file; one its
// caller ignores stays ignored; one whose default is nothing changes
// nothing; a stop stops it until it is continued. The fakes hold each pause
// for as long as a case needs, and say whether a pause ended, so "at once"
// needs no clock.

#include "harness.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <numeric>

namespace {

struct Sig {
    std::string name;
    int number;
};

void PrintTo(const Sig &s, std::ostream *os)
{
    *os << "SIG" << s.name;
}

std::string sig_name(const testing::TestParamInfo<Sig> &i)
{
    return i.param.name;
}

// Every signal whose default ends a process, the real-time ones at either
// end of their range among them; those that can be ignored, all but KILL.
std::vector<Sig> ending(bool ignorable)
{
    std::vector<Sig> all = {
        {"HUP", SIGHUP},   {"INT", SIGINT},       {"QUIT", SIGQUIT},     {"ILL", SIGILL},
        {"TRAP", SIGTRAP}, {"ABRT", SIGABRT},     {"BUS", SIGBUS},       {"FPE", SIGFPE},
        {"USR1", SIGUSR1}, {"SEGV", SIGSEGV},     {"USR2", SIGUSR2},     {"PIPE", SIGPIPE},
        {"ALRM", SIGALRM}, {"TERM", SIGTERM},     {"STKFLT", SIGSTKFLT}, {"XCPU", SIGXCPU},
        {"XFSZ", SIGXFSZ}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},     {"IO", SIGIO},
        {"PWR", SIGPWR},   {"SYS", SIGSYS},       {"RTMIN", SIGRTMIN},   {"RTMAX", SIGRTMAX},
    };
    if (!ignorable) {
        all.push_back({"KILL", SIGKILL});
    }
    return all;
}

class Ending : public testing::TestWithParam<Sig> {};

// Sent in the second pause: the program dies by it in that pause, which
// never ends, having written nothing and dumped no core, though the hard
// limit would let it raise its own.
TEST_P(Ending, EndsItAtOnceInAPause)
{
    SKIP_UNDER_A_WRAPPER();
    const Sig &s = GetParam();
    Folder cwd;
    Options o;
    o.hold = true;
    o.cwd = cwd.path;
    Child c = start(o);
    ASSERT_EQ(c.unavailable, "");
    ASSERT_TRUE(c.paused());
    c.release();
    ASSERT_TRUE(c.paused());
    kill(c.pid, s.number);
    Result r = finish(c);
    EXPECT_TRUE(r.killed_by(s.number)) << "status " << r.status << "\n" << r.err;
    EXPECT_FALSE(WCOREDUMP(r.status)) << "it dumped core";
    EXPECT_EQ(r.wakes.size(), 1U) << "the pause it was sent in ended";
    EXPECT_EQ(r.pauses.size(), 2U);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(cwd.empty()) << "it left a file in its working folder";
}

// Sent while it waits to write its text into a full pipe: it dies there,
// and none of its text gets into the pipe.
TEST_P(Ending, EndsItAtOnceWhileItWrites)
{
    SKIP_UNDER_A_WRAPPER();
    const Sig &s = GetParam();
    Options o;
    o.out = Out::Pipe;
    o.full_pipe = true;
    Child c = start(o);
    ASSERT_EQ(c.unavailable, "");
    ASSERT_TRUE(wait_in_write(c.pid, c.start + patience)) << "it never waited on the full pipe";
    kill(c.pid, s.number);
    // (the pipe is read only once it has died: the kernel lets a dying
    // writer finish a write that finds room)
    ASSERT_TRUE(c.ended());
    size_t filler = c.filler;
    Result r = finish(c);
    EXPECT_TRUE(r.killed_by(s.number)) << "status " << r.status << "\n" << r.err;
    EXPECT_FALSE(WCOREDUMP(r.status)) << "it dumped core";
    EXPECT_EQ(r.out, std::string(filler, '.'));
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, Ending, testing::ValuesIn(ending(false)), sig_name);

// The signal state the kernel shows for pid: blocked, ignored, caught.
struct SignalState {
    uint64_t blocked = ~0ULL, ignored = ~0ULL, caught = ~0ULL;
};

SignalState signal_state(pid_t pid)
{
    SignalState s;
    std::istringstream in(read_path("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        uint64_t mask = strtoull(line.c_str() + line.find(':') + 1, nullptr, 16);
        if (line.rfind("SigBlk:", 0) == 0) {
            s.blocked = mask;
        } else if (line.rfind("SigIgn:", 0) == 0) {
            s.ignored = mask;
        } else if (line.rfind("SigCgt:", 0) == 0) {
            s.caught = mask;
        }
    }
    return s;
}

uint64_t mask_of(const std::vector<int> &signals)
{
    return std::accumulate(signals.begin(), signals.end(), uint64_t{0},
                           [](uint64_t mask, int sig) { return mask | 1ULL << (sig - 1); });
}

// In a pause the kernel shows the state the program was given: nothing
// caught, nothing blocked, just what was ignored ignored.
void expect_given_signal_state(const Child &c, const std::vector<int> &ignored)
{
    SignalState s = signal_state(c.pid);
    EXPECT_EQ(s.caught, 0U) << "it catches signals, mask " << std::hex << s.caught;
    EXPECT_EQ(s.blocked, 0U) << "it blocks signals, mask " << std::hex << s.blocked;
    EXPECT_EQ(s.ignored, mask_of(ignored)) << "ignored, mask " << std::hex << s.ignored;
}

// The run as it always goes: to its end, with the whole text, every pause
// in its place and none cut short, and exit status 1.
void expect_the_whole_run(const Result &r)
{
    EXPECT_TRUE(r.exited(1)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.out, seed30);
    EXPECT_EQ(r.pauses, seed30_pauses);
    EXPECT_EQ(r.wakes, std::vector<std::string>(seed30_pauses.size(), "woke"));
    EXPECT_EQ(r.err, "");
}

struct Spared {
    Sig sig;
    bool ignored; // by the caller; else its default is to do nothing
};

void PrintTo(const Spared &s, std::ostream *os)
{
    *os << (s.ignored ? "ignored " : "") << "SIG" << s.sig.name;
}

// Each signal whose default ends a process, set to be ignored by the
// caller, as nohup and a shell's background jobs do; and each whose default
// is to do nothing.
std::vector<Spared> spared()
{
    std::vector<Sig> ignored = ending(true);
    std::vector<Sig> harmless = {
        {"CHLD", SIGCHLD}, {"URG", SIGURG}, {"WINCH", SIGWINCH}, {"CONT", SIGCONT}};
    std::vector<Spared> all;
    std::transform(ignored.begin(), ignored.end(), std::back_inserter(all), [](const Sig &s) {
        return Spared{s, true};
    });
    std::transform(harmless.begin(), harmless.end(), std::back_inserter(all), [](const Sig &s) {
        return Spared{s, false};
    });
    return all;
}

class Spares : public testing::TestWithParam<Spared> {};

// Sent in the second pause, it changes nothing: that pause is not cut
// short and the run goes on as always; and in every pause the signal state
// is the one given, what was ignored still ignored.
TEST_P(Spares, TheRunGoesOnAsAlways)
{
    SKIP_UNDER_A_WRAPPER();
    const Spared &s = GetParam();
    Options o;
    o.hold = true;
    if (s.ignored) {
        o.ignored = {s.sig.number};
    }
    Child c = start(o);
    ASSERT_EQ(c.unavailable, "");
    for (size_t i = 0; i < seed30_pauses.size(); i++) {
        ASSERT_TRUE(c.paused()) << "pause " << i;
        expect_given_signal_state(c, o.ignored);
        if (i == 1) {
            kill(c.pid, s.sig.number);
        }
        c.release();
    }
    expect_the_whole_run(finish(c));
}

INSTANTIATE_TEST_SUITE_P(Signals, Spares, testing::ValuesIn(spared()),
                         [](const testing::TestParamInfo<Spared> &i) {
                             return (i.param.ignored ? "Ignored" : "") + i.param.sig.name;
                         });

struct Stop {
    const char *name;
    int number;
    int seconds; // how long it stays stopped
};

void PrintTo(const Stop &s, std::ostream *os)
{
    *os << s.name;
}

// A stop, the terminal's own among them, sent in the second pause, in a
// process group of its own as a shell's job has (the kernel drops the
// terminal's stops for a group no shell could continue). Once for long
// enough to stretch the run far past its usual length, so that a timer of
// its own, had it one, would go off.
const Stop stops[] = {
    {"STOP", SIGSTOP, 0},
    {"TSTP", SIGTSTP, 0},
    {"TTIN", SIGTTIN, 0},
    {"TTOU", SIGTTOU, 0},
    {"TSTPForThreeSeconds", SIGTSTP, 3},
};

class Stops : public testing::TestWithParam<Stop> {};

// It stops with nothing written; continued, it ends as always.
TEST_P(Stops, StopItUntilContinued)
{
    SKIP_UNDER_A_WRAPPER();
    const Stop &s = GetParam();
    Options o;
    o.hold = true;
    o.own_group = true;
    Child c = start(o);
    ASSERT_EQ(c.unavailable, "");
    ASSERT_TRUE(c.paused());
    c.release();
    ASSERT_TRUE(c.paused());
    kill(c.pid, s.number);
    bool timed_out = false;
    int status = wait_until(c.pid, c.start + patience, timed_out, true);
    if (!WIFSTOPPED(status)) {
        c.pid = -1; // collected already
        FAIL() << "it did not stop: status " << status;
    }
    EXPECT_EQ(WSTOPSIG(status), s.number);
    EXPECT_EQ(read_all(c.out), "") << "it wrote before its end";
    std::this_thread::sleep_for(std::chrono::seconds(s.seconds));
    kill(c.pid, SIGCONT);
    expect_the_whole_run(finish(c));
}

INSTANTIATE_TEST_SUITE_P(Signals, Stops, testing::ValuesIn(stops),
                         [](const testing::TestParamInfo<Stop> &i) { return i.param.name; });

} // namespace
