// The check a fuzz harness makes of an invariant: on failure it names the broken rule and
// aborts, which libFuzzer and the replay driver both report as a crash with this input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define LW_FUZZ_CHECK(condition)                                                           \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)
