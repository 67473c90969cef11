// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// The display, byte for byte: the seed-30 run against the C library's own
// generator, scripted draws that reach each branch and bound, and the pacing
// on a terminal.

#include "harness.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>

namespace {

TEST(Seed30, PrintsTheFixtureAllAtExitAndExitsOne)
{
    Result r = run();
    EXPECT_TRUE(r.exited(1)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.out, seed30);
    // written 0 at every pause: redirected to a file, nothing arrives before exit
    EXPECT_EQ(r.pauses, seed30_pauses);
    EXPECT_EQ(r.seeds, std::vector<unsigned>{30});
    EXPECT_EQ(r.draws.size(), 74U);
    EXPECT_EQ(r.err, "");
}

// Draws that make fractions of 0, exactly 1/2, just under 1/2 and exactly 1.
constexpr long Z = 0;
constexpr long H = 1073741824;
constexpr long L = 1073741696;
constexpr long M = 2147483647;
// Exactly 3/4 and 1/8, and just under: where d(0, 2) turns 2 and d(0, 4)
// turns 1, so each verdict test sits on its boundary.
constexpr long Q = 1610612736;
constexpr long Q_under = 1610612480;
constexpr long E = 268435456;
constexpr long E_under = 268435424;

// Where d's own float steps round a value up that is just under a half:
//   1073741760 = 2^30 - 64, a fraction of 1/2 - 2^-25; in d(0, 1), v + 0.5 is
//     1 - 2^-25, halfway between two floats, and rounds to even, 1.0: so 1;
//   536870848 = 2^29 - 64, a fraction of 1/4 - 2^-25; in d(1, 3), u is
//     1/2 - 2^-24 and a + u is 3/2 - 2^-24, halfway again, rounding to 3/2:
//     so 2;
//   268455552, in d(40000, 200000): u = 20001.497268... rounds to
//     20001.498046875, a + u = 60001.498046875 is halfway and rounds to
//     60001.5, and + 0.5 gives 60002.
// Worked out exactly or in double, they give 0, 1 and 60001.
constexpr long Half_tie = 1073741760;
constexpr long Quarter_tie = 536870848;
constexpr long Pause_tie = 268455552;

using Draws = std::vector<long>;

struct Scripted {
    const char *name;
    Draws draws;
    const char *expected; // stdout, with each pause shown as <USEC>
};

Draws operator+(Draws a, const Draws &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// First reading at its low end, no opening rule, one row with every reading
// hidden, no closing rule, the last reading hidden; then the verdict draws.
const Draws lowest(16, Z);
const char *lowest_text = "1.200000 \n\n<40000>\n<40000>\n<40000>\n<40000>";

// Everything at its top: opening rule of 34 dashes, three rows of three
// readings after runs of 3 spaces, closing rule of 28, the last reading after
// 3 spaces. A run of n takes n + 1 draws and the row bound is drawn once more
// than there are rows: 1 + 35 + 1 (reading, rule, pause), 4 + 3 * (3 * (4 + 2)
// + 1) (row bounds, rows), 1 + 29 + 1 (closing rule, pause), 1 + 4 + 1 + 1
// (last reading, pause), 1 (verdict): 137 in all.
const Draws highest(137, M);

const Scripted scripted[] = {
    {"Verdict1", lowest + Draws{Q},
     "1.200000 \n\n<40000>\n<40000>\n<40000>\n<40000>\nProcess complete.\n"},
    {"Verdict2", lowest + Draws{Q_under, H},
     "1.200000 \n\n<40000>\n<40000>\n<40000>\n<40000>\nAnomaly detected, aborting scan.\n"},
    {"Verdict3", lowest + Draws{Z, L, E},
     "1.200000 \n\n<40000>\n<40000>\n<40000>\n<40000>\n"
     "Termination criteria met, closing program.\n"},
    {"NoVerdict", lowest + Draws{Z, Z, E_under}, lowest_text},
    {"ThreeRowsAtTop", highest,
     "3.300000 \n----------------------------------\n<200000>"
     "   423.299988   0.300000   3.300000\n<200000>"
     "   423.299988   0.300000   3.300000\n<200000>"
     "   423.299988   0.300000   3.300000\n<200000>"
     "----------------------------\n<200000>"
     "   3.300000\n<200000>"
     "\nProcess complete.\n"},
    // Each tie rounds as float steps round it: the pause is 60002, the row
    // bound 2 gives two rows, the show draw shows, and the verdict draw of
    // d(0, 1) gives verdict 2.
    {"TiesRoundInSinglePrecision",
     Draws{Z, Z, Pause_tie} +                                // reading, rule, pause
         Draws{Quarter_tie, Z, Half_tie, Z, Z, Z, Z, Z, Z} + // row 1, first reading
         Draws{Quarter_tie, Z, Z, Z, Z, Z, Z, Z} +           // row 2, all hidden
         Draws{Quarter_tie, Z, Z, Z, Z, Z, Half_tie},        // no third row, verdict 2
     "1.200000 \n\n<60002>327.200012\n<40000>\n<40000>\n<40000>\n<40000>\n"
     "Anomaly detected, aborting scan.\n"},
    // Two rows. Runs of 0, 1 and 3 spaces; the rules' bounds drawn afresh
    // each time (17 then 0 gives one dash, 14, 14, 0 two); a second column
    // straight after the first one's digits; a show draw just under one half
    // hides, one of exactly one half shows. The readings and the first pause
    // come out otherwise if a multiply and add are fused or a step is done
    // in double: 400.467438 -0.076679 2.947923 2.907716 1.615907 <40927>.
    {"MixedSinglePrecision",
     Draws{1746329094, H, Z, 12448668} + // reading, rule, pause
         Draws{H, Z, M, 1637259727, Z, M, 1967725507, H, Z, H, 1787446255, H} +
         Draws{H, M, M, M, M, L, Z, Z, Z, Z, M} + // row 2, all hidden
         Draws{H, H, H, H, Z, Z} +                // closing rule
         Draws{H, H, Z, 425310703, Z, H, M},      // last reading, verdict 2
     "2.907715 \n-\n<40928>400.467468-0.076678 2.947924\n<120000>   \n<200000>--\n<40000>"
     " 1.615906\n<40000>\nAnomaly detected, aborting scan.\n"},
};

void PrintTo(const Scripted &c, std::ostream *os)
{
    *os << c.name;
}

class ScriptedDraws : public testing::TestWithParam<Scripted> {};

TEST_P(ScriptedDraws, PrintExactlyAndTakeEveryDraw)
{
    const Scripted &c = GetParam();
    std::string draws;
    for (long v : c.draws) {
        draws += std::to_string(v) + " ";
    }
    Options o;
    o.draws = draws;
    Result r = run(o);
    EXPECT_TRUE(r.exited(1)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.annotated(), c.expected);
    EXPECT_EQ(r.draws, c.draws) << "the program left scripted draws untaken";
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedDraws, testing::ValuesIn(scripted),
                         [](const testing::TestParamInfo<Scripted> &i) { return i.param.name; });

TEST(ScriptedDraws, RunningOutFailsLoudly)
{
    Options o;
    o.draws = "0 0 0";
    Result r = run(o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited(125)) << "status " << r.status;
    EXPECT_NE(r.err.find("more draws than the 3 scripted"), std::string::npos) << r.err;
}

using Clock = std::chrono::steady_clock;

struct OnTerminal {
    int status = -1;
    std::string out;
    std::vector<Clock::time_point> arrived; // one for each byte of out
    Clock::duration whole{};
};

// Runs the program, with real sleeps, on a pseudo-terminal in raw mode (so
// "\n" is not turned into "\r\n") and notes when each byte arrives.
OnTerminal on_terminal()
{
    OnTerminal t;
    std::vector<std::string> argv = command({});
    std::vector<char *> argp = pointers(argv);
    int master = -1;
    Clock::time_point start = Clock::now();
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        return t;
    }
    if (pid == 0) {
        termios raw{};
        tcgetattr(1, &raw);
        cfmakeraw(&raw);
        tcsetattr(1, TCSANOW, &raw);
        execvp(argp[0], argp.data());
        _exit(127);
    }
    char buf[256];
    ssize_t n = 0;
    while ((n = read(master, buf, sizeof buf)) > 0) {
        t.out.append(buf, static_cast<size_t>(n));
        t.arrived.resize(t.out.size(), Clock::now());
    }
    t.whole = Clock::now() - start;
    close(master);
    waitpid(pid, &t.status, 0);
    return t;
}

std::chrono::microseconds::rep micros(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

// On a terminal stdout is line buffered: each line shows when its newline is
// written, and the drawn pause is the silence before the next.
TEST(Terminal, LinesArriveAtTheDrawnPauses)
{
    OnTerminal t = on_terminal();
    EXPECT_TRUE(WIFEXITED(t.status) && WEXITSTATUS(t.status) == 1) << "status " << t.status;
    ASSERT_EQ(t.out, seed30);
    long total = 0;
    for (const Pause &p : seed30_pauses) {
        auto at = static_cast<size_t>(p.offset);
        EXPECT_EQ(t.out[at - 1], '\n');
        auto silence = micros(t.arrived[at] - t.arrived[at - 1]);
        // generous: a loaded machine may read a line late, or wake the program late
        EXPECT_GE(silence, p.usec / 2) << "before byte " << at;
        EXPECT_LE(silence, p.usec + 250000) << "before byte " << at;
        total += p.usec;
    }
    EXPECT_GE(micros(t.whole), total);
}

} // namespace
