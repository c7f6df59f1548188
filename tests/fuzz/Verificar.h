/*
 * Prints the file, line and text of a failed condition to stderr, then aborts.
 */
#pragma once

// A broken property aborts, so libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>

// The condition is evaluated once in every build, so it may have side effects; the do/while makes
// the macro one statement under an unbraced if.
#define VERIFICAR(X)                                                                                         \
    do {                                                                                                     \
        if (!(X)) {                                                                                          \
            std::fprintf(stderr, "%s:%d: falhou: %s\n", __FILE__, __LINE__, #X);                             \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
