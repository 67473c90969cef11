// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// Preloaded into the program under test (LD_PRELOAD), so the program itself
// stays exactly as shipped:
//   rand()   replays the draws listed in FAKE_DRAWS, or, when that is unset,
//            passes through to the C library's own generator;
//   srand()  passes through;
//   usleep() records the pause and returns at once.
// Every call is logged to file descriptor 9, one line each, for the test to
// read back: "srand SEED", "rand DRAW", "usleep USEC at OFFSET written SIZE",
// where OFFSET is how much the program has put into stdout so far and SIZE is
// how much of that has actually reached the file.

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/stat.h>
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
    struct stat st {};
    long written = fstat(1, &st) == 0 ? st.st_size : -1;
    char line[96];
    put(9, line,
        snprintf(line, sizeof line, "usleep %u at %ld written %ld\n", usec, ftell(stdout),
                 written));
    return 0;
}
