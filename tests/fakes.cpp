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
#include <cstring>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void log_line(const char *line)
{
    ssize_t unused = write(9, line, strlen(line));
    static_cast<void>(unused);
}

template <typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" void srand(unsigned int seed) noexcept
{
    char line[64];
    snprintf(line, sizeof line, "srand %u\n", seed);
    log_line(line);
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
            char msg[128];
            snprintf(msg, sizeof msg, "fakes: the program took more draws than the %ld scripted\n",
                     taken);
            ssize_t unused = write(2, msg, strlen(msg));
            static_cast<void>(unused);
            _exit(125);
        }
        script = end;
    }
    taken++;
    char line[64];
    snprintf(line, sizeof line, "rand %ld\n", draw);
    log_line(line);
    return static_cast<int>(draw);
}

extern "C" int usleep(useconds_t usec)
{
    struct stat st {};
    long written = fstat(1, &st) == 0 ? st.st_size : -1;
    char line[96];
    snprintf(line, sizeof line, "usleep %u at %ld written %ld\n", usec, ftell(stdout), written);
    log_line(line);
    return 0;
}
