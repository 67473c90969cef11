// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// Whatever surrounds it, the program prints the same bytes and exits 1: its
// arguments, environment (it looks up no variable at all), working folder
// and standard input are ignored, a standard output that cannot be written
// to is not reported, and a reader that goes away ends it by SIGPIPE like
// any Unix writer.

#include "harness.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <langinfo.h>
#include <system_error>

namespace {

struct Surrounding {
    const char *name;
    Options options;
    bool writable = true;    // false: stdout cannot take the text
    const char *locale = ""; // one that must exist for the case to mean anything
};

Options with_args(std::vector<std::string> args)
{
    Options o;
    o.args = std::move(args);
    return o;
}

Options with_env(std::vector<std::string> env, bool inherit = true)
{
    Options o;
    o.env = std::move(env);
    o.inherit_env = inherit;
    return o;
}

Options in_folder(std::string cwd)
{
    Options o;
    o.cwd = std::move(cwd);
    return o;
}

Options with_stdin_closed()
{
    Options o;
    o.close_stdin = true;
    return o;
}

Options with_stdout(Out out)
{
    Options o;
    o.out = out;
    return o;
}

const Surrounding surroundings[] = {
    {"NoArguments", {}},
    {"SeveralArguments", with_args({"scan", "all", "now"})},
    {"OptionLikeArguments", with_args({"--help", "--version", "-x", "--"})},
    {"EmptyArgument", with_args({""})},
    {"HundredKilobyteArgument", with_args({std::string(size_t{100} * 1024, 'x')})},
    {"NotUtf8Arguments", with_args({"\xff\xfe", "\xc3\x28", "caf\xe9"})},
    {"EmptyEnvironment", with_env({}, false)},
    {"DumbTerminal", with_env({"TERM=dumb"})},
    // what display programs commonly read, at odd values
    {"OddDisplaySettings",
     with_env({"COLUMNS=3", "LINES=1", "TERM=xterm-256color", "NO_COLOR=1", "CLICOLOR_FORCE=1",
               "TZ=Pacific/Kiritimati", "LC_NUMERIC=C.UTF-8", "POSIXLY_CORRECT=1"})},
    {"CommaDecimalLocale", with_env({"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"}), true,
     "de_DE.UTF-8"},
    {"OtherFolder", in_folder("/")},
    {"StdinClosed", with_stdin_closed()},
    {"StdoutClosed", with_stdout(Out::Closed), false},
    {"StdoutFull", with_stdout(Out::DevFull), false},
};

void PrintTo(const Surrounding &s, std::ostream *os)
{
    *os << s.name;
}

class Surroundings : public testing::TestWithParam<Surrounding> {};

TEST_P(Surroundings, SameTextAndExitOne)
{
    const Surrounding &c = GetParam();
    if (*c.locale != '\0') {
        locale_t l = newlocale(LC_ALL_MASK, c.locale, nullptr);
        if (l == nullptr) {
            SKIP_OR_FAIL(std::string(c.locale) + " is not generated");
        }
        EXPECT_STREQ(nl_langinfo_l(RADIXCHAR, l), ",");
        freelocale(l);
    }
    Result r = run(c.options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_FALSE(WIFSIGNALED(r.status)) << "signal " << WTERMSIG(r.status);
    EXPECT_TRUE(r.exited(1)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    expect_no_lookups(r);
    if (c.writable) {
        EXPECT_EQ(r.out, seed30);
        EXPECT_EQ(r.pauses, seed30_pauses);
    } else {
        // the run goes on to the end all the same
        ASSERT_EQ(r.pauses.size(), seed30_pauses.size());
        for (size_t i = 0; i < r.pauses.size(); i++) {
            EXPECT_EQ(r.pauses[i].usec, seed30_pauses[i].usec);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Surroundings, testing::ValuesIn(surroundings),
                         [](const testing::TestParamInfo<Surrounding> &i) { return i.param.name; });

struct Reader {
    const char *name;
    bool line_buffered; // as stdbuf -oL would make it
    int lines;          // lines read before the reader goes away
};

void PrintTo(const Reader &r, std::ostream *os)
{
    *os << r.name;
}

class ReaderGoesAway : public testing::TestWithParam<Reader> {};

// With real sleeps: the reader leaves while the program still has text to
// write, so its next write raises SIGPIPE and ends it, well within the time
// a whole run takes here.
TEST_P(ReaderGoesAway, EndsByPipeSignalPromptlyLeavingNothing)
{
    const Reader &c = GetParam();
    Folder folder;
    if (folder.path.empty()) {
        SKIP_OR_FAIL("no folder would take a new one: not TMPDIR, /tmp or the current one");
    }
    Options whole_run;
    whole_run.real_sleep = true;
    Result whole = run(whole_run);
    ASSERT_TRUE(whole.exited(1)) << "status " << whole.status;

    Options o;
    o.out = Out::Pipe;
    o.read_lines = c.lines;
    o.line_buffered = c.line_buffered;
    o.real_sleep = true;
    o.cwd = folder.path;
    Result r = run(o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(r.after_left, whole.whole * 3)
        << millis(r.after_left) << " ms after the reader left; a whole run took "
        << millis(whole.whole) << " ms";
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGPIPE) << "status " << r.status;
    EXPECT_EQ(r.out, seed30.substr(0, r.out.size()));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.lines);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left running";
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path, ec)) << "the program left files behind";
}

const Reader readers[] = {
    {"AfterTheFirstLine", true, 1},
    {"BeforeAnyText", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReaderGoesAway, testing::ValuesIn(readers),
                         [](const testing::TestParamInfo<Reader> &i) { return i.param.name; });

// Real sleeps: the runs share nothing, so forty at once take about as long
// as one, far less than forty one after another.
TEST(Concurrency, FortyRunsAtOnceAllPrintTheSameText)
{
    Options o;
    o.real_sleep = true;
    Result alone = run(o);
    EXPECT_TRUE(alone.exited(1)) << "status " << alone.status;

    Clock::time_point began = Clock::now();
    std::vector<Child> runs;
    runs.reserve(40);
    for (int i = 0; i < 40; i++) {
        runs.push_back(start(o));
    }
    for (Child &c : runs) {
        Result r = finish(c);
        EXPECT_TRUE(r.exited(1)) << "status " << r.status;
        EXPECT_EQ(r.out, seed30);
    }
    Clock::duration together = Clock::now() - began;
    EXPECT_LT(together, alone.whole * 10)
        << "forty took " << millis(together) << " ms; one alone " << millis(alone.whole) << " ms";
}

} // namespace
