// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// Runs the built program as a child process with the fakes library preloaded,
// and collects what it printed, the draws it took, the seeds it set and the
// pauses it asked for. PROGRAM, FAKES and FIXTURES come from the build.
//
// Set TEST_WRAPPER (say, "valgrind -q --error-exitcode=99") to run every
// child under another program.

#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

struct Pause {
    unsigned usec;
    long offset;  // bytes the program had printed when it paused
    long written; // bytes of those that had reached the file
    bool operator==(const Pause &o) const
    {
        return usec == o.usec && offset == o.offset && written == o.written;
    }
};

enum class Out { File, Closed, DevFull };

struct Options {
    std::optional<std::string> draws; // scripted draws; unset: the real generator
    std::vector<std::string> args;
    std::vector<std::string> env; // added to the environment
    bool inherit_env = true;      // false: only the preload and the sanitizers' settings
    Out out = Out::File;
    bool close_stdin = false;
    std::string cwd;
};

struct Result {
    int status = -1; // as from waitpid
    bool timed_out = false;
    std::string out, err;
    std::vector<Pause> pauses;
    std::vector<long> draws;
    std::vector<unsigned> seeds;

    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

    // stdout with each pause shown as <USEC> where it fell
    std::string annotated() const
    {
        std::string s;
        size_t at = 0;
        for (const Pause &p : pauses) {
            size_t upto = p.offset < 0 ? at : static_cast<size_t>(p.offset);
            s += out.substr(at, upto - at) + "<" + std::to_string(p.usec) + ">";
            at = upto;
        }
        return s + out.substr(at);
    }
};

inline std::string read_all(FILE *fp)
{
    std::string s;
    rewind(fp);
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
        s.append(buf, n);
    }
    return s;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> words;
    std::istringstream in(s);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// argv for the program: TEST_WRAPPER's words, then the program and args
inline std::vector<std::string> command(const std::vector<std::string> &args)
{
    const char *wrapper = getenv("TEST_WRAPPER");
    std::vector<std::string> argv = split(wrapper != nullptr ? wrapper : "");
    argv.emplace_back(PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

inline std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), p.begin(),
                   [](std::string &s) { return s.data(); });
    return p;
}

// Waits for pid at most limit; kills it if it is still running then.
inline int wait_for(pid_t pid, std::chrono::seconds limit, bool &timed_out)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = -1;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
}

inline Result run(const Options &opt = {})
{
    std::vector<std::string> argv = command(opt.args);
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) {
        std::string var = *e;
        bool ours = var.rfind("FAKE_DRAWS=", 0) == 0 || var.rfind("LD_PRELOAD=", 0) == 0;
        bool sanitizer = var.rfind("ASAN_OPTIONS=", 0) == 0 || var.rfind("UBSAN_OPTIONS=", 0) == 0;
        if ((opt.inherit_env && !ours) || sanitizer) {
            env.push_back(var);
        }
    }
    env.insert(env.end(), opt.env.begin(), opt.env.end());
    env.emplace_back(std::string("LD_PRELOAD=") + FAKES);
    if (opt.draws) {
        env.push_back("FAKE_DRAWS=" + *opt.draws);
    }
    std::vector<char *> argp = pointers(argv);
    std::vector<char *> envp = pointers(env);

    FILE *out = tmpfile();
    FILE *err = tmpfile();
    FILE *log = tmpfile();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(log), 9);
        dup2(fileno(err), 2);
        if (opt.out == Out::File) {
            dup2(fileno(out), 1);
        } else if (opt.out == Out::DevFull) {
            dup2(open("/dev/full", O_WRONLY), 1);
        } else {
            close(1);
        }
        if (opt.close_stdin) {
            close(0);
        }
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) {
            _exit(126);
        }
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }

    Result r;
    r.status = wait_for(pid, std::chrono::seconds(60), r.timed_out);
    r.out = read_all(out);
    r.err = read_all(err);
    std::istringstream lines(read_all(log));
    for (std::string word; lines >> word;) {
        if (word == "srand") {
            unsigned seed = 0;
            lines >> seed;
            r.seeds.push_back(seed);
        } else if (word == "rand") {
            long draw = 0;
            lines >> draw;
            r.draws.push_back(draw);
        } else if (word == "usleep") {
            Pause p{};
            std::string label;
            lines >> p.usec >> label >> p.offset >> label >> p.written;
            r.pauses.push_back(p);
        }
    }
    static_cast<void>(fclose(out));
    static_cast<void>(fclose(err));
    static_cast<void>(fclose(log));
    return r;
}

// tests/seed30.txt and the pauses below were not recorded from this program.
// They were worked out from the 74 draws glibc 2.36 on x86-64 gives after
// srand(30), by a separate calculation that took the draws in the order of
// the script and did each float step with explicit rounding to single
// precision, then formatted each reading with %f.
inline const std::string seed30 = read_file(FIXTURES "/seed30.txt");
inline const std::vector<Pause> seed30_pauses = {
    {103149, 25, 0}, {82217, 38, 0},  {112831, 53, 0},
    {57178, 66, 0},  {120038, 74, 0}, {91840, 84, 0},
};
