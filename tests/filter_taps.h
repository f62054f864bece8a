// The taps of the chroma filter's four phases, written out for the tests
// independently of the program's table: tap k of output i lies over input
// 2i - 5 + k.
#ifndef TESTS_FILTER_TAPS_H
#define TESTS_FILTER_TAPS_H

constexpr int kTaps[4][12] = {
    {0, -4, -7, 11, 38, 52, 38, 11, -7, -4, 0, 0},
    {0, -2, -8, 5, 32, 50, 43, 18, -4, -8, 2, 0},
    {0, 0, -8, 0, 24, 48, 48, 24, 0, -8, 0, 0},
    {0, 2, -8, -4, 18, 43, 50, 32, 5, -8, -2, 0},
};

#endif
