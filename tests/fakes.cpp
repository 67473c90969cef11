// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// Preloaded into the program under test (LD_PRELOAD), so the program itself
// stays exactly as shipped:
//   rand()   replays the draws listed in FAKE_DRAWS, or, when that is unset,
//            passes through to the C library's own generator;
//   srand()  passes through;
//   usleep() records the pause and returns at once; with FAKE_SLEEP=real it
//            sleeps it as the C library would, and with FAKE_SLEEP=hold it
//            says "pause" on file descriptor 8 and waits there for a byte
//            from the test, which can so make a pause as long as it needs;
//            either way it then records "woke", or "woke interrupted" when
//            a caught signal cut the pause short;
//   getenv() and secure_getenv(), when the program itself calls them, record
//            the name looked up, and pass through;
// and with FAKE_LINE_BUFFERED set, standard output is line buffered from the
// start, as stdbuf -oL would make it, on any target.
// Every call is logged to file descriptor 9, one line each, for the test to
// read back: "srand SEED", "rand DRAW", "usleep USEC at OFFSET pending SIZE",
// "woke", "getenv NAME", where OFFSET is how much the program has put into
// stdout so far (-1 where stdout cannot tell, as on a terminal) and SIZE is
// how much of that is still in its buffer, not yet written.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <stdio_ext.h>
#include <sys/auxv.h>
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

// The fakes' own settings, read without a lookup of the kind they record.
const char *fake_setting(const char *name)
{
    size_t length = strlen(name);
    for (char **e = environ; *e != nullptr; e++) {
        if (strncmp(*e, name, length) == 0 && (*e)[length] == '=') {
            return *e + length + 1;
        }
    }
    return nullptr;
}

// before main, so before the program's first output
__attribute__((constructor)) void line_buffered()
{
    if (fake_setting("FAKE_LINE_BUFFERED") != nullptr) {
        static_cast<void>(setvbuf(stdout, nullptr, _IOLBF, 0));
    }
}

// Whether code at address lies in the program itself rather than in a
// library: the C library and the runtimes look up settings of their own.
bool in_program(const void *address)
{
    Dl_info caller{};
    Dl_info program{};
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the auxiliary vector holds an address
    const void *headers = reinterpret_cast<const void *>(getauxval(AT_PHDR));
    return dladdr(address, &caller) != 0 && dladdr(headers, &program) != 0 &&
           caller.dli_fbase == program.dli_fbase;
}

char *looked_up(const char *name, const void *caller, const char *real)
{
    if (in_program(caller)) {
        char line[256];
        put(9, line, snprintf(line, sizeof line, "getenv %.200s\n", name));
    }
    return next<char *(*)(const char *)>(real)(name);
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
    static const char *script = fake_setting("FAKE_DRAWS");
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

extern "C" char *getenv(const char *name) noexcept
{
    return looked_up(name, __builtin_return_address(0), "getenv");
}

extern "C" char *secure_getenv(const char *name) noexcept
{
    return looked_up(name, __builtin_return_address(0), "secure_getenv");
}

// glibc names the parameter __useconds
extern "C" int
usleep(useconds_t usec) // NOLINT(readability-inconsistent-declaration-parameter-name)
{
    static const char *mode = fake_setting("FAKE_SLEEP");
    char line[96];
    put(9, line,
        snprintf(line, sizeof line, "usleep %u at %ld pending %zu\n", usec, ftell(stdout),
                 __fpending(stdout)));
    if (mode == nullptr) {
        return 0;
    }
    int slept = 0;
    if (strcmp(mode, "hold") == 0) {
        char go = 0;
        put(8, "pause\n", 6);
        slept = read(8, &go, 1) < 0 ? -1 : 0;
    } else {
        slept = next<int (*)(useconds_t)>("usleep")(usec);
    }
    const char *woke = slept != 0 && errno == EINTR ? "woke interrupted\n" : "woke\n";
    put(9, woke, static_cast<int>(strlen(woke)));
    return slept;
}
