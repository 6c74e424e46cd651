// A library that loads but lacks the encoder's entry point.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t SomethingElse() { return 0; }
