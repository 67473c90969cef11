// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// Whatever surrounds it, the program prints the same bytes and exits 1: its
// arguments, environment, working folder and standard input are ignored, a
// standard output that cannot be written to is not reported, and a reader
// that goes away ends it by SIGPIPE like any Unix writer.

#include "harness.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <langinfo.h>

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
            // CI generates it; elsewhere the case cannot mean anything
            if (getenv("CI") != nullptr) {
                FAIL() << c.locale << " is not generated";
            }
            GTEST_SKIP() << c.locale << " is not generated";
        }
        EXPECT_STREQ(nl_langinfo_l(RADIXCHAR, l), ",");
        freelocale(l);
    }
    Result r = run(c.options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_FALSE(WIFSIGNALED(r.status)) << "signal " << WTERMSIG(r.status);
    EXPECT_TRUE(r.exited(1)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.err, "");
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
    bool line_buffered; // run under stdbuf -oL, as a user might
    int lines;          // lines read before the reader goes away
};

void PrintTo(const Reader &r, std::ostream *os)
{
    *os << r.name;
}

class ReaderGoesAway : public testing::TestWithParam<Reader> {};

// With real sleeps: the reader leaves while the program still has text to
// write, so its next write raises SIGPIPE.
TEST_P(ReaderGoesAway, EndsByPipeSignalPromptlyLeavingNothing)
{
    const Reader &c = GetParam();
    std::string folder_template = std::filesystem::temp_directory_path() / "program-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template.data()), nullptr);
    std::filesystem::path folder = folder_template;
    std::vector<std::string> argv = command({});
    if (c.line_buffered) {
        argv.insert(argv.begin(), {"stdbuf", "-oL"});
    }
    std::vector<char *> argp = pointers(argv);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        static_cast<void>(signal(SIGPIPE, SIG_DFL)); // as a shell would leave it
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (chdir(folder.c_str()) == 0) {
            execvp(argp[0], argp.data());
        }
        _exit(127);
    }
    close(fds[1]);
    std::string got;
    char ch = 0;
    for (int seen = 0; seen < c.lines && read(fds[0], &ch, 1) == 1;) {
        got += ch;
        seen += ch == '\n' ? 1 : 0;
    }
    close(fds[0]);
    auto left = std::chrono::steady_clock::now();
    bool timed_out = false;
    int status = wait_for(pid, std::chrono::seconds(10), timed_out);
    auto took = std::chrono::steady_clock::now() - left;

    EXPECT_FALSE(timed_out);
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
    EXPECT_EQ(got, seed30.substr(0, got.size()));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left running";
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the program left files behind";
    std::filesystem::remove_all(folder);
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
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> argv = command({});
    std::vector<char *> argp = pointers(argv);
    auto spawn = [&argp](FILE *out) {
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fileno(out), 1);
            execvp(argp[0], argp.data());
            _exit(127);
        }
        return pid;
    };
    auto finish = [](pid_t pid, FILE *out) {
        bool timed_out = false;
        int status = wait_for(pid, std::chrono::seconds(60), timed_out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        EXPECT_EQ(read_all(out), seed30);
        static_cast<void>(fclose(out));
    };

    Clock::time_point start = Clock::now();
    FILE *one = tmpfile();
    finish(spawn(one), one);
    Clock::duration alone = Clock::now() - start;

    std::vector<std::pair<pid_t, FILE *>> runs;
    start = Clock::now();
    for (int i = 0; i < 40; i++) {
        FILE *out = tmpfile();
        runs.emplace_back(spawn(out), out);
    }
    for (auto &[pid, out] : runs) {
        finish(pid, out);
    }
    Clock::duration together = Clock::now() - start;
    EXPECT_LT(together, alone * 10)
        << "one alone took " << std::chrono::duration<double>(alone).count() << " s";
}

} // namespace
