// The layer's record of memory that could not be had, on every platform.
#include <atomic>

#include <hueframe/winapi/kernel.h>

namespace hueframe::winapi {

namespace {
// Set from any thread, read by the run between its steps: nothing else is
// ordered by it.
std::atomic<bool> g_memoryRanShort{false};
}  // namespace

void noteMemoryShortage() noexcept { g_memoryRanShort.store(true, std::memory_order_relaxed); }

bool memoryRanShort() noexcept { return g_memoryRanShort.load(std::memory_order_relaxed); }

}  // namespace hueframe::winapi
