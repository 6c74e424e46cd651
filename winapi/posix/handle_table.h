// The objects behind the in-memory GDI's handles, and the table that owns them.
//
// A handle's value is a slot index plus that slot's generation, so a handle
// kept past its object's deletion no longer matches and is refused instead of
// reaching freed memory. Lookups also check the object's kind: a device context
// passed where a bitmap belongs finds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include <hueframe/winapi/posix/dib_engine.h>
#include <hueframe/winapi/types.h>
#include "base/posix/bulk_memory.h"

namespace hueframe::winapi::posix {

using HandleValue = std::uint32_t;  // 0 is never a live handle

// The platform's bitmap limit, checked before any allocation.
inline constexpr std::uint64_t kMaxBitmapBytes = 0x7FFFFFFF;
inline constexpr int kDeviceWidthBytesAlignment = 2;  // what GetObjectA reports for devices

enum class Orientation { kTopDown, kBottomUp };

struct Bitmap {
    BitmapView view;
    base::BulkMemory memory;
    bool dibSection = false;
    std::uint8_t* firstRow = nullptr;  // lowest address, handed out for DIB sections
    HandleValue heldBy = 0;            // the device context it is selected into
    bool deletePending = false;        // deleted while selected: freed once deselected
};

struct DeviceContext {
    HandleValue bitmap = 0;  // always a live bitmap: the stock one when nothing else
    bool screen = false;     // made by GetDC, drawing onto the screen surface
};

// Row stride in bytes of width pixels at bitsPerPixel, padded to whole 32-bit
// words as in a DIB (base::bmp::rowBytes); 0 when width is not positive.
std::uint64_t alignedStride(std::int64_t width, int bitsPerPixel);

// Allocates zero-filled pixel memory and describes it; null when the size is
// out of range or the memory cannot be had (noted: noteMemoryShortage).
// Whether a small new bitmap's memory is faulted in at once: every bitmap the
// program makes is written whole soon after, and one call that maps all its
// pages costs far less than a fault on each (large ones fault in 2 MB steps,
// see BulkMemory). The screen's surface, which may never be drawn on, is not.
enum class Prefault { kNo, kYes };

std::unique_ptr<Bitmap> makeBitmap(int width, int height, int bitsPerPixel, Orientation orientation,
                                   bool dibSection, Prefault prefault = Prefault::kYes);

class HandleTable {
public:
    HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Each returns the new handle, or 0 when the table is full or memory runs out.
    HandleValue addBitmap(std::unique_ptr<Bitmap> bitmap);
    HandleValue addDeviceContext(const DeviceContext& dc);
    HandleValue addDrawDib();

    // Null (false) for a stale, unknown or wrong-kind handle.
    Bitmap* bitmap(HandleValue h);
    DeviceContext* deviceContext(HandleValue h);
    bool isDrawDib(HandleValue h) const;

    // Frees a counted entry; permanent entries (stock, screen) are kept.
    void remove(HandleValue h);

    HandleValue stockBitmap() const { return m_stockBitmap; }
    bool isPermanent(HandleValue h) const;
    // The screen's surface, made on first use; 0 when it cannot be had.
    HandleValue screenSurface();

    std::size_t liveCount() const { return m_liveCount; }

private:
    enum class Kind : std::uint8_t { kFree, kBitmap, kDeviceContext, kDrawDib };
    struct Slot {
        // Never 0, so that no small integer (1, TRUE, a count) is ever a live handle.
        std::uint16_t generation = 1;
        Kind kind = Kind::kFree;
        bool permanent = false;
        std::unique_ptr<Bitmap> bitmap;
        std::unique_ptr<DeviceContext> dc;
    };

    HandleValue claimSlot(Kind kind);
    Slot* find(HandleValue h, Kind kind);
    const Slot* find(HandleValue h, Kind kind) const;
    HandleValue addPermanentBitmap(std::unique_ptr<Bitmap> bitmap);

    std::vector<Slot> m_slots;
    std::deque<std::uint32_t> m_free;  // indices, reused oldest first
    std::size_t m_liveCount = 0;
    HandleValue m_stockBitmap = 0;
    HandleValue m_screenSurface = 0;
};

// The one table of the process. It is made on first use and never destroyed, so
// a handle freed from a static destructor still finds it.
HandleTable& handleTable();

inline HandleValue handleValue(const void* handle) {
    const auto raw = reinterpret_cast<std::uintptr_t>(handle);
    return raw > UINT32_MAX ? 0 : static_cast<HandleValue>(raw);
}

template <class Handle>
Handle toHandle(HandleValue value) {
    return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(value));
}

// The bitmap a device context draws on; null for a stale handle.
Bitmap* selectedBitmap(HandleValue hdc);

}  // namespace hueframe::winapi::posix
