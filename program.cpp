// A paced scan display: readings, rules of dashes and a verdict, all drawn
// from rand() seeded with 30, so every run prints the same text.
//
// Every real value is a float and every step below is rounded to float on
// its own; the build turns off multiply-add contraction so that stays true.

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

// A real number from a to b: one draw, scaled by 2^31 so a draw of
// RAND_MAX rounds to a fraction of exactly 1.
float f(float a, float b)
{
    float r = static_cast<float>(rand()) / 2147483648.0F;
    float t = b - a;
    t = t * r;
    t = t + a;
    return t;
}

// A whole number from a to b, both included, rounded half up; the end
// values are half as likely as those between them.
int d(int a, int b)
{
    float r = static_cast<float>(rand()) / 2147483648.0F;
    float t = static_cast<float>(b) - static_cast<float>(a);
    float u = r * t;
    float v = static_cast<float>(a) + u;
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
