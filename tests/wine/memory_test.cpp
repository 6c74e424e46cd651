// The layer's record of memory that could not be had, on the system's own
// answers: a call through the pass-through that the system refuses for want
// of memory leaves memoryRanShort() set, one refused for another reason (or
// granted) leaves it clear. The record is sticky for the process, so each
// case runs in a process of its own: a death-test child, which on Windows is
// this executable started anew for the one case.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/kernel.h>

namespace {

// A handle no object has: the calls refuse it as invalid.
HDC noSuchDc() { return reinterpret_cast<HDC>(static_cast<std::uintptr_t>(0x7ead0042)); }

// More bytes than this process can address at all.
SIZE_T beyondAddressSpace() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return reinterpret_cast<SIZE_T>(system.lpMaximumApplicationAddress) + 1;
}

// Addressable, but more than the system can commit: twice its commit limit.
SIZE_T beyondCommitLimit() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return beyondAddressSpace();
    return static_cast<SIZE_T>(status.ullTotalPageFile) * 2;
}

// Each call returns whether the last platform call it made was refused.
bool globalAllocOf(SIZE_T bytes, UINT flags) {
    const HGLOBAL block = hueframe::winapi::GlobalAlloc(flags, bytes);
    if (block) GlobalFree(block);
    return !block;
}

constexpr SIZE_T kSmallBlock = 64;

bool refusedThenGranted() {
    globalAllocOf(beyondAddressSpace(), GMEM_FIXED);
    return globalAllocOf(kSmallBlock, GMEM_MOVEABLE);
}

bool bitmapOnNoSuchDc() {
    const HBITMAP bitmap = hueframe::winapi::CreateCompatibleBitmap(noSuchDc(), 16, 16);
    if (bitmap) DeleteObject(bitmap);
    return !bitmap;
}

bool dcOfNoSuchDc() {
    const HDC dc = hueframe::winapi::CreateCompatibleDC(noSuchDc());
    if (dc) DeleteDC(dc);
    return !dc;
}

bool blitBetweenNoSuchDcs() {
    return !hueframe::winapi::BitBlt(noSuchDc(), 0, 0, 16, 16, noSuchDc(), 0, 0, SRCCOPY);
}

bool dibSectionWithoutHeader() {
    const HDC dc = ::CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    const HBITMAP bitmap =
        hueframe::winapi::CreateDIBSection(dc, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    return !bitmap;
}

struct RecordCase {
    const char* name;
    // Left as the last error before the call, as an earlier call would.
    DWORD earlierCode;
    bool (*call)();
    bool refused;   // the last call fails
    bool recorded;  // memoryRanShort() afterwards
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// The child's exit status: what the call did and what the record says, and
// whether the record was already set before it (never, in a fresh process).
constexpr int kRefusedBit = 1;
constexpr int kRecordedBit = 2;
constexpr int kRecordedBeforeBit = 4;

int statusOf(bool refused, bool recorded) {
    return (refused ? kRefusedBit : 0) | (recorded ? kRecordedBit : 0);
}

[[noreturn]] void runAndExit(const RecordCase& c) {
    const int before = hueframe::winapi::memoryRanShort() ? kRecordedBeforeBit : 0;
    SetLastError(c.earlierCode);
    const bool refused = c.call();
    std::_Exit(before | statusOf(refused, hueframe::winapi::memoryRanShort()));
}

const RecordCase kRecordCases[] = {
    {"GlobalAllocBeyondTheAddressSpace", ERROR_SUCCESS,
     [] { return globalAllocOf(beyondAddressSpace(), GMEM_FIXED); }, true, true},
    {"GlobalAllocBeyondTheCommitLimit", ERROR_SUCCESS,
     [] { return globalAllocOf(beyondCommitLimit(), GMEM_MOVEABLE); }, true, true},
    // The run asks after its steps: a call granted later does not clear it.
    {"GrantedAfterARefusalForMemory", ERROR_SUCCESS, refusedThenGranted, false, true},
    {"GrantedWithAnEarlierMemoryCode", ERROR_OUTOFMEMORY,
     [] { return globalAllocOf(kSmallBlock, GMEM_MOVEABLE); }, false, false},
    {"BitmapOnAnInvalidDc", ERROR_SUCCESS, bitmapOnNoSuchDc, true, false},
    {"DcOfAnInvalidDc", ERROR_SUCCESS, dcOfNoSuchDc, true, false},
    {"BlitBetweenInvalidDcs", ERROR_SUCCESS, blitBetweenNoSuchDcs, true, false},
    // A refusal that sets no code of its own is not put down to the memory
    // code an earlier call left.
    {"DibSectionWithoutAHeaderAfterAMemoryCode", ERROR_NOT_ENOUGH_MEMORY, dibSectionWithoutHeader,
     true, false},
    {"DcOfAnInvalidDcAfterAMemoryCode", ERROR_NOT_ENOUGH_MEMORY, dcOfNoSuchDc, true, false},
};

class MemoryRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(MemoryRecord, InAFreshProcessIsSetOnlyByARefusalForMemory) {
    const RecordCase& c = GetParam();
    EXPECT_EXIT(runAndExit(c), ::testing::ExitedWithCode(statusOf(c.refused, c.recorded)), "")
        << "exit status bits: " << kRefusedBit << " refused, " << kRecordedBit << " recorded, "
        << kRecordedBeforeBit << " recorded before the call";
}

INSTANTIATE_TEST_SUITE_P(Calls, MemoryRecord, ::testing::ValuesIn(kRecordCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
