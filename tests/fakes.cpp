// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// Preloaded into the program under test (LD_PRELOAD), so the program itself
// stays exactly as shipped:
//   rand()   replays the draws listed in FAKE_DRAWS, or, when that is unset,
//            passes through to the C library's own generator;
//   srand()  passes through;
//   usleep() records the pause and returns at once, or, with FAKE_SLEEP set,
//            records it and sleeps it as the C library would;
// and with FAKE_LINE_BUFFERED set, standard output is line buffered from the
// start, as stdbuf -oL would make it, on any target.
// Every call is logged to file descriptor 9, one line each, for the test to
// read back: "srand SEED", "rand DRAW", "usleep USEC at OFFSET pending SIZE",
// where OFFSET is how much the program has put into stdout so far (-1 where
// stdout cannot tell, as on a terminal) and SIZE is how much of that is still
// in its buffer, not yet written.

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

// Writes the first length bytes of line to fd; snprintf's result goes
// straight in, so a failed format writes nothing.
void put(int fd, const char *line, int length)
{
    if (length > 0 && write(fd, line, static_cast<size_t>(length)) < 0) {
        return; // nothing to be done about a lost line
    }
}

template <typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// before main, so before the program's first output
__attribute__((constructor)) void line_buffered()
{
    if (getenv("FAKE_LINE_BUFFERED") != nullptr) {
        static_cast<void>(setvbuf(stdout, nullptr, _IOLBF, 0));
    }
}

} // namespace

extern "C" void srand(unsigned int seed) noexcept
{
    char line[64];
    put(9, line, snprintf(line, sizeof line, "srand %u\n", seed));
    next<void (*)(unsigned int)>("srand")(seed);
}

extern "C" int rand() noexcept
{
    static const char *script = getenv("FAKE_DRAWS");
    static long taken = 0;
    long draw = 0;
    if (script == nullptr) {
        draw = next<int (*)()>("rand")();
    } else {
        char *end = nullptr;
        draw = strtol(script, &end, 10);
        if (end == script) {
            char msg[96];
            put(2, msg,
                snprintf(msg, sizeof msg,
                         "fakes: the program took more draws than the %ld scripted\n", taken));
            _exit(125);
        }
        script = end;
    }
    taken++;
    char line[64];
    put(9, line, snprintf(line, sizeof line, "rand %ld\n", draw));
    return static_cast<int>(draw);
}

// glibc names the parameter __useconds
extern "C" int
usleep(useconds_t usec) // NOLINT(readability-inconsistent-declaration-parameter-name)
{
    static const bool real = getenv("FAKE_SLEEP") != nullptr;
    char line[96];
    put(9, line,
        snprintf(line, sizeof line, "usleep %u at %ld pending %zu\n", usec, ftell(stdout),
                 __fpending(stdout)));
    return real ? next<int (*)(useconds_t)>("usleep")(usec) : 0;
}
