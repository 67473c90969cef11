// SPDX-FileCopyrightText: 2026 the program authors
// SPDX-License-Identifier: MIT

// A paced scan display: readings, rules of dashes and a verdict, all drawn
// from rand() seeded with 30, so every run prints the same text.
//
// Every real value is a float, and the printed digits depend on each step of
// f and d being rounded to float on its own, the draw's conversion included.
// So each step is stored in a volatile float, a store the compiler must make
// as written: whatever the target or flags, no step is kept wider (x87),
// fused with the next into a multiply-add, or reordered (fast-math), and the
// draw is rounded to nearest before it is scaled (m68k would otherwise scale
// it in one single-precision instruction that truncates it).

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

// A real number from a to b: one draw, rounded to a float and scaled by 2^31
// (a power of two, so exactly), so that a draw of RAND_MAX rounds to a
// fraction of exactly 1.
float f(float a, float b)
{
    volatile float x = static_cast<float>(rand());
    volatile float r = x / 2147483648.0F;
    volatile float t = b - a;
    t = t * r;
    t = t + a;
    return t;
}

// A whole number from a to b, both included, rounded half up; the end
// values are half as likely as those between them. Its bounds are all far
// below 2^24, so they become floats exactly and need no store of their own.
int d(int a, int b)
{
    volatile float x = static_cast<float>(rand());
    volatile float r = x / 2147483648.0F;
    volatile float t = static_cast<float>(b) - static_cast<float>(a);
    volatile float u = r * t;
    volatile float v = static_cast<float>(a) + u;
    v = v + 0.5F;
    return static_cast<int>(v);
}

// Writes text again and again while a fresh d(a, b) exceeds the count so
// far: never more than b times, and ever less likely to go on.
void rpnt(int a, int b, const char *text)
{
    for (int n = 0; d(a, b) > n; n++) {
        for (const char *c = text; *c != '\0'; c++) {
            putchar(*c);
        }
    }
}

int main()
{
    srand(30);

    printf("%f \n", static_cast<double>(f(1.2F, 3.3F)));
    rpnt(0, 34, "-");
    putchar('\n');
    usleep(static_cast<useconds_t>(d(40000, 200000)));

    for (int row = 0; d(1, 3) > row; row++) {
        rpnt(0, 3, " ");
        if (d(0, 1) > 0) {
            printf("%f", static_cast<double>(f(327.2F, 423.3F)));
        }
        rpnt(0, 3, " ");
        if (d(0, 1) > 0) {
            printf("%f", static_cast<double>(f(-4.2F, 0.3F)));
        }
        rpnt(0, 3, " ");
        if (d(0, 1) > 0) {
            printf("%f", static_cast<double>(f(1.2F, 3.3F)));
        }
        putchar('\n');
        usleep(static_cast<useconds_t>(d(40000, 200000)));
    }

    if (d(0, 3) > 0) {
        rpnt(0, 28, "-");
    }
    putchar('\n');
    usleep(static_cast<useconds_t>(d(40000, 200000)));

    if (d(0, 1) > 0) {
        rpnt(0, 3, " ");
        printf("%f", static_cast<double>(f(1.2F, 3.3F)));
    }
    putchar('\n');
    usleep(static_cast<useconds_t>(d(40000, 200000)));

    if (d(0, 2) > 1) {
        puts("\nProcess complete.");
    } else if (d(0, 1) > 0) {
        puts("\nAnomaly detected, aborting scan.");
    } else if (d(0, 4) > 0) {
        puts("\nTermination criteria met, closing program.");
    }
    return 1;
}
