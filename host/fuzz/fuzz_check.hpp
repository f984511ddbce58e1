// A broken property stops the fuzzer with a message, like a sanitizer finding does.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(condition, what)                                          \
  do {                                                                         \
    if (!(condition)) {                                                        \
      std::fprintf(stderr, "property broken: %s (%s)\n", what, #condition);    \
      std::abort();                                                            \
    }                                                                          \
  } while (0)
