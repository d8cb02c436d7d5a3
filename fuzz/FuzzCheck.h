#pragma once

#include <cstdio>
#include <cstdlib>

// A broken rule is a crash for libFuzzer: it keeps the input and stops.
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: rule broken: %s\n", __FILE__, __LINE__, #cond);                               \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
