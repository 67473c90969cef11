// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// The display, byte for byte: the seed-30 run against the C library's own
// generator, scripted draws that reach each branch and bound, and the pacing
// on a terminal.

#include "harness.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(Seed30, PrintsTheFixtureAllAtExitAndExitsOne)
{
    Result r = run();
    EXPECT_TRUE(r.exited(1)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.out, seed30);
    // redirected to a file, nothing is written before exit
    EXPECT_EQ(r.pauses, seed30_pauses);
    EXPECT_EQ(r.seeds, std::vector<unsigned>{30});
    EXPECT_EQ(r.draws.size(), 74U);
    expect_no_lookups(r);
    EXPECT_EQ(r.err, "");
}

// Draws that make fractions of 0, exactly 1/2, just under 1/2 and exactly 1.
constexpr long Z = 0;
constexpr long H = 1073741824;
constexpr long L = 1073741696;
constexpr long M = 2147483647;
// Exactly 3/4 and 1/8, and a little under: round fractions on either side of
// where d(0, 2) turns 2 and d(0, 4) turns 1. The least draws that turn them
// are further down.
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

// Where the draw's own conversion to float rounds, above 2^30, where floats
// are 128 apart (2^30 + 128 k + m is shown as k, m): one that rounds up to
// the next float, and ties that go to the even one, down and up. Each gives
// the first reading and the first pause. A fraction kept in double prints
// otherwise in all three rows; one whose draw is truncated to 24 bits, as
// m68k's single-precision multiply does, in the first and third; one over
// RAND_MAX in double, which lifts a tie just above the midpoint, in the
// second. The printed values come from the model in tests/model.py.
constexpr long Up_f = 1073743425;       // 12, 65: up to 13
constexpr long Up_d = 1073761857;       // 156, 65: up to 157
constexpr long Tie_down_f = 1073744448; // 20, 64: down to 20
constexpr long Tie_down_d = 1073748544; // 52, 64: down to 52
constexpr long Tie_up_f = 1073746368;   // 35, 64: up to 36
constexpr long Tie_up_d = 1073775296;   // 261, 64: up to 262

// Every test of the script against a drawn value, d(a, b) > k, at the least
// draw that makes it true and the draw just below, which leaves it false.
// For d(0, 1) > 0, by hand: v + 0.5 rounds to 1 from r = 1/2 - 2^-25 on (the
// tie 1 - 2^-25 goes to the even 1.0), and a draw reaches 2^30 - 64 as a
// float from 2^30 - 95 on (2^30 - 96 is a tie, and goes to the even
// 2^30 - 128). The others are the same reasoning, found by bisection over
// the model in tests/model.py, which rounds each step to float on its own.
constexpr long Shows = 1073741729; // d(0, 1) > 0: a shown reading, verdict 2
constexpr long Hides = 1073741728;
constexpr long Row2 = 536870832; // d(1, 3) > 1: a second row
constexpr long Row2_under = 536870831;
constexpr long Row3 = 1610612545; // d(1, 3) > 2: a third row
constexpr long Row3_under = 1610612544;
constexpr long One3 = 357913904; // d(0, 3) > 0: the closing rule; a first space
constexpr long One3_under = 357913903;
constexpr long Two3 = 1073741792; // d(0, 3) > 1: a second space
constexpr long Two3_under = 1073741791;
constexpr long Three3 = 1789569601; // d(0, 3) > 2: a third space
constexpr long Three3_under = 1789569600;
constexpr long One34 = 31580639; // d(0, 34) > 0: the opening rule's first dash
constexpr long One34_under = 31580638;
constexpr long Top34 = 2115902912; // d(0, 34) > 33: its 34th
constexpr long Top34_under = 2115902911;
constexpr long One28 = 38347918; // d(0, 28) > 0: the closing rule's first dash
constexpr long One28_under = 38347917;
constexpr long Top28 = 2109135681; // d(0, 28) > 27: its 28th
constexpr long Top28_under = 2109135680;
constexpr long V1 = 1610612672; // d(0, 2) > 1: verdict 1
constexpr long V1_under = 1610612671;
constexpr long V3 = 268435433; // d(0, 4) > 0: verdict 3
constexpr long V3_under = 268435432;

// Readings at the ends of their printed form, found with tests/model.py:
// second-column readings of -2^-21 (printed "-0.000000", with its sign), 0
// and 2^-21, and a reading in each column that lies exactly halfway between
// two six-decimal numbers, an odd multiple of 2^-7 (400.0078125,
// -1.0078125, 2.0078125), which %f rounds to the even one, down.
constexpr long Tiny_negative = 2004317632;
constexpr long Zero = 2004317888;
constexpr long Tiny_positive = 2004318144;
constexpr long Tie1 = 1626988097;
constexpr long Tie2 = 1523371073;
constexpr long Tie3 = 826077985;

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

// Pieces of the boundary runs below: spacing runs in which every step turns
// (3 spaces) or the first, second or third holds (0, 1, 2), a reading shown
// at its low end or hidden, and a pause of 40000.
const Draws sp3{One3, Two3, Three3, Z};
const Draws sp0{One3_under};
const Draws sp1{One3, Two3_under};
const Draws sp2{One3, Two3, Three3_under};
const Draws shown{Shows, Z};
const Draws hidden{Hides};
const Draws pause{Z};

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
    // The draw's conversion rounds: up, a tie down to even, a tie up to even.
    {"DrawRoundsUp", Draws{Up_f, Z, Up_d} + Draws(16, Z),
     "2.250002 \n\n<120002>\n<40000>\n<40000>\n<40000>"},
    {"TieRoundsDownToEven", Draws{Tie_down_f, Z, Tie_down_d} + Draws(16, Z),
     "2.250002 \n\n<120000>\n<40000>\n<40000>\n<40000>"},
    {"TieRoundsUpToEven", Draws{Tie_up_f, Z, Tie_up_d} + Draws(16, Z),
     "2.250005 \n\n<120003>\n<40000>\n<40000>\n<40000>"},
    // Three rows, each showing only its second column: just under zero,
    // zero and just over zero.
    {"SecondColumnAroundZero",
     Draws{Z, Z} + pause + Draws{Z} + sp0 + hidden + sp0 + Draws{Shows, Tiny_negative} + sp0 +
         hidden + pause + Draws{Row2} + sp0 + hidden + sp0 + Draws{Shows, Zero} + sp0 + hidden +
         pause + Draws{Row3} + sp0 + hidden + sp0 + Draws{Shows, Tiny_positive} + sp0 + hidden +
         pause + Draws{M, Z} + pause + hidden + pause + Draws{Z, Z, Z},
     "1.200000 \n\n<40000>-0.000000\n<40000>0.000000\n<40000>0.000000\n<40000>\n<40000>\n<40000>"},
    // One row of three readings, each an exact tie, rounded to even.
    {"TiesToEvenInEachColumn",
     Draws{Z, Z} + pause + Draws{Z} + sp0 + Draws{Shows, Tie1} + sp0 + Draws{Shows, Tie2} + sp0 +
         Draws{Shows, Tie3} + pause + Draws{Z, Z} + pause + hidden + pause + Draws{Z, Z, Z},
     "1.200000 \n\n<40000>400.007812-1.0078122.007812\n<40000>\n<40000>\n<40000>"},
    // Every test at both sides of its boundary, across five runs: the show
    // draws of each column and of the last reading, each step of each
    // spacing run, the first and the top steps of both rules, the row bound
    // before a second and a third row, the closing rule and each verdict.
    {"BoundariesVerdict1",
     Draws{Z, One34} + Draws(32, M) + Draws{Top34, Z} + pause + // 34 dashes
         Draws{Z} + sp3 + shown + sp0 + hidden + sp1 + shown + pause + Draws{Row2} + sp0 + hidden +
         sp1 + shown + sp2 + hidden + pause + Draws{Row3} + sp1 + shown + sp2 + hidden + sp3 +
         shown + pause + Draws{M} + Draws{One3, One28} + Draws(26, M) + Draws{Top28, Z} +
         pause + // 28 dashes
         Draws{Shows} + sp3 + Draws{Z} + pause + Draws{V1},
     "1.200000 \n----------------------------------\n<40000>"
     "   327.200012 1.200000\n<40000>"
     " -4.200000  \n<40000>"
     " 327.200012     1.200000\n<40000>"
     "----------------------------\n<40000>"
     "   1.200000\n<40000>\nProcess complete.\n"},
    {"BoundariesVerdict2",
     Draws{Z, One34_under} + pause + Draws{Z} + sp2 + hidden + sp3 + shown + sp0 + shown + pause +
         Draws{Row2_under} + Draws{One3_under} + pause + hidden + pause + Draws{V1_under, Shows},
     "1.200000 \n\n<40000>     -4.2000001.200000\n<40000>\n<40000>\n<40000>"
     "\nAnomaly detected, aborting scan.\n"},
    {"BoundariesVerdict3",
     Draws{Z} + Draws(33, M) + Draws{Top34_under} + pause + // 33 dashes
         Draws{Z} + sp0 + shown + sp1 + hidden + sp2 + hidden + pause + Draws{Row2_under} +
         Draws{One3, One28_under} + pause + Draws{Shows} + sp0 + Draws{Z} + pause +
         Draws{V1_under, Hides, V3},
     "1.200000 \n---------------------------------\n<40000>327.200012   \n<40000>\n<40000>"
     "1.200000\n<40000>\nTermination criteria met, closing program.\n"},
    {"BoundariesNoVerdict",
     Draws{Z, Z} + pause + Draws{Z} + sp1 + hidden + sp2 + shown + sp3 + hidden + pause + Draws{M} +
         sp2 + shown + sp0 + hidden + sp1 + hidden + pause + Draws{Row3_under} + Draws{M} +
         Draws(27, M) + Draws{Top28_under} + pause + // 27 dashes
         Draws{Shows} + sp1 + Draws{Z} + pause + Draws{V1_under, Hides, V3_under},
     "1.200000 \n\n<40000>   -4.200000   \n<40000>  327.200012 \n<40000>"
     "---------------------------\n<40000> 1.200000\n<40000>"},
    {"BoundariesLastSpacing",
     Draws{Z, Z} + pause + Draws{Z} + sp0 + hidden + sp0 + hidden + sp0 + hidden + pause +
         Draws{Z, Z} + pause + Draws{Shows} + sp2 + Draws{Z} + pause + Draws{Z, Z, Z},
     "1.200000 \n\n<40000>\n<40000>\n<40000>  1.200000\n<40000>"},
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

// tests/model.py, built in, run by python3 as "model.py --batch" with input
// on its stdin: what it printed, or nothing where python3 cannot run here.
std::optional<std::string> run_model(const std::string &input)
{
    static const std::string model = {
#include "model.py.inc"
    };
    int script = anonymous_file("model.py");
    int in = anonymous_file("input");
    int out = anonymous_file("output");
    if (write(script, model.data(), model.size()) < 0 ||
        write(in, input.data(), input.size()) < 0) {
        return std::nullopt;
    }
    lseek(in, 0, SEEK_SET);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        fcntl(script, F_SETFD, 0);
        std::string path = "/dev/fd/" + std::to_string(script);
        execlp("python3", "python3", path.c_str(), "--batch", nullptr);
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    std::optional<std::string> printed;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        printed = read_all(out);
    }
    close(script);
    close(in);
    close(out);
    return printed;
}

// Random draw sequences, beyond the pinned rows: the program prints what
// the model prints and takes the draws it takes. The seed is fixed, so that
// a failure can be replayed.
TEST(ScriptedDraws, RandomSequencesAgreeWithTheModel)
{
    std::mt19937 generator(20261222);
    std::uniform_int_distribution<long> any(0, 2147483647);
    std::vector<std::string> sequences(300);
    std::string input;
    for (std::string &sequence : sequences) {
        for (int i = 0; i < 140; i++) { // more than any run takes
            sequence += std::to_string(any(generator)) + " ";
        }
        input += sequence + "\n";
    }
    std::optional<std::string> printed = run_model(input);
    if (!printed) {
        SKIP_OR_FAIL("python3 cannot run tests/model.py here");
    }
    std::istringstream model(*printed);
    for (size_t i = 0; i < sequences.size(); i++) {
        size_t used = 0;
        size_t length = 0;
        model >> used >> length;
        model.ignore(1);
        std::string text(length, '\0');
        model.read(text.data(), static_cast<std::streamsize>(length));
        Options o;
        o.draws = sequences[i];
        Result r = run(o);
        EXPECT_TRUE(r.exited(1)) << "sequence " << i << ": status " << r.status << "\n" << r.err;
        EXPECT_EQ(r.annotated(), text) << "sequence " << i << ": " << sequences[i];
        EXPECT_EQ(r.draws.size(), used) << "sequence " << i << ": " << sequences[i];
    }
}

TEST(ScriptedDraws, RunningOutFailsLoudly)
{
    Options o;
    o.draws = "0 0 0";
    Result r = run(o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited(125)) << "status " << r.status;
    EXPECT_NE(r.err.find("more draws than the 3 scripted"), std::string::npos) << r.err;
}

// On a terminal stdout is line buffered: at each pause, with real sleeps,
// every line printed so far has been written and none is held back, so each
// line shows before its pause. What the fakes see of the buffer does not
// depend on how promptly this test reads the terminal.
TEST(Terminal, EveryLineIsOutBeforeItsPause)
{
    Options o;
    o.out = Out::Terminal;
    o.real_sleep = true;
    Result r = run(o);
    if (!r.unavailable.empty()) {
        SKIP_OR_FAIL(r.unavailable);
    }
    EXPECT_TRUE(r.exited(1)) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.out, seed30);
    std::vector<Pause> expected;
    long total = 0;
    for (const Pause &p : seed30_pauses) {
        expected.push_back({p.usec, -1, 0}); // a terminal has no offset
        total += p.usec;
    }
    EXPECT_EQ(r.pauses, expected);
    // the pauses were slept: a run cannot take less than their sum
    EXPECT_GE(millis(r.whole), total / 1000) << "ms";
}

} // namespace
