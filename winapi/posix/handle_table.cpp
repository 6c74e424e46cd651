/*
 * Makes pixel memory for bitmaps and keeps it, along with device contexts and DrawDib entries, in
 * one table of numbered slots. An add method claims a slot, puts the object there and returns a
 * handle; a lookup splits the handle into index and generation and answers only when slot,
 * generation and kind agree. Removal destroys the object, raises the generation and queues the
 * index for later reuse. Permanent bitmaps use the same slots but stay out of the live count and
 * cannot be removed.
 */
#include <hueframe/winapi/posix/dib_engine.h>
#include <hueframe/winapi/posix/handle_table.h>

#include <new>
#include <utility>

#include <hueframe/winapi/kernel.h>
#include "base/bmp_layout.h"

namespace bmp = hueframe::base::bmp;

namespace hueframe::winapi::posix {

namespace {

// A handle is (generation << kIndexBits) | (slot index + 1): never 0, and it
// fits the 32 bits that handles carry on the platform.
constexpr int kIndexBits = 16;
// The mask is 0xFFFF, so the highest slot index is 65534, stored as 65535; one more would carry
// into the generation.
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::size_t kMaxSlots = kIndexMask;  // index + 1 must fit the mask
// A freed slot waits until this many others are free before it is reused, so
// that a slot's generation turns over slowly and a stale handle stays stale
// for a long time after its generation counter wraps.
constexpr std::size_t kReuseDelay = 256;

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kScreenBitsPerPixel = 32;
constexpr int kMonoBitsPerPixel = 1;

}  // namespace

// Three pixels at 24 bits take 9 bytes and give a stride of 12. The sign is tested before the
// cast, which would turn -1 into an enormous unsigned width.
std::uint64_t alignedStride(std::int64_t width, int bitsPerPixel) {
    if (width <= 0) return 0;
    return bmp::rowBytes(static_cast<std::uint64_t>(width),
                         static_cast<std::uint64_t>(bitsPerPixel));
}

std::unique_ptr<Bitmap> makeBitmap(int width, int height, int bitsPerPixel, Orientation orientation,
                                   bool dibSection, Prefault prefault) {
    // Bad sizes and depths return null without noting a memory shortage; that note is kept for
    // failed allocations.
    if (width <= 0 || height <= 0) return nullptr;
    if (bitsPerPixel != 1 && bitsPerPixel != 24 && bitsPerPixel != 32) return nullptr;
    const std::uint64_t stride = alignedStride(width, bitsPerPixel);
    // Both factors are below 2^31, so the product cannot wrap in 64 bits.
    const std::uint64_t bytes = stride * static_cast<std::uint64_t>(height);
    // A 32768 x 16384 bitmap at 32 bits would need exactly 2^31 bytes, one more than the limit,
    // and is refused.
    if (bytes > kMaxBitmapBytes) return nullptr;

    base::BulkMemory memory =
        base::BulkMemory::allocate(static_cast<std::size_t>(bytes), prefault == Prefault::kYes);
    // The descriptor is allocated only once the pixels exist, and without throwing, so both
    // failures meet in the branch below.
    auto bitmap = memory ? std::unique_ptr<Bitmap>(new (std::nothrow) Bitmap) : nullptr;
    if (!bitmap) {
        noteMemoryShortage();
        return nullptr;
    }

    // Signed, because a bottom-up view steps through memory with a negative stride.
    const auto rowBytes = static_cast<std::ptrdiff_t>(stride);
    std::uint8_t* base = memory.get();
    bitmap->view.width = width;
    bitmap->view.height = height;
    bitmap->view.bitsPerPixel = bitsPerPixel;
    if (orientation == Orientation::kBottomUp) {
        // The top row is last in memory. With 2 x 3 pixels at 32 bits the stride is 8, so top is
        // base + 16 and two steps of -8 end at base.
        bitmap->view.top = base + rowBytes * (height - 1);
        bitmap->view.stride = -rowBytes;
    } else {
        bitmap->view.top = base;
        bitmap->view.stride = rowBytes;
    }
    // view.top and firstRow point into this block, so the bitmap has to own it for as long as they
    // are used.
    bitmap->memory = std::move(memory);
    bitmap->dibSection = dibSection;
    bitmap->firstRow = base;
    return bitmap;
}

HandleTable::HandleTable() {
    // Every memory DC starts out holding this 1 x 1 monochrome bitmap.
    m_stockBitmap =
        addPermanentBitmap(makeBitmap(1, 1, kMonoBitsPerPixel, Orientation::kTopDown, false));
}

// Marks the slot as taken before any object is in it, so callers have the object ready first.
// Index 4 in generation 3 becomes handle 0x30005.
HandleValue HandleTable::claimSlot(Kind kind) {
    std::uint32_t index = 0;
    // A full table gives up the reuse delay and takes any free slot rather than fail.
    if (m_free.size() > kReuseDelay || (m_slots.size() >= kMaxSlots && !m_free.empty())) {
        index = m_free.front();
        m_free.pop_front();
    } else if (m_slots.size() < kMaxSlots) {
        // Growth may move the slots, so a Slot pointer must not be kept across an add. The Bitmap
        // and DeviceContext objects are separate heap blocks and stay where they are.
        m_slots.emplace_back();
        index = static_cast<std::uint32_t>(m_slots.size() - 1);
    } else {
        return 0;
    }
    Slot& slot = m_slots[index];
    slot.kind = kind;
    return (static_cast<HandleValue>(slot.generation) << kIndexBits) | (index + 1);
}

HandleTable::Slot* HandleTable::find(HandleValue h, Kind kind) {
    return const_cast<Slot*>(std::as_const(*this).find(h, kind));
}

const HandleTable::Slot* HandleTable::find(HandleValue h, Kind kind) const {
    const std::uint32_t low = h & kIndexMask;
    if (low == 0 || low > m_slots.size()) return nullptr;
    const Slot& slot = m_slots[low - 1];
    // Callers ask for a live kind, so this test turns away freed slots too.
    if (slot.kind != kind || slot.generation != (h >> kIndexBits)) return nullptr;
    return &slot;
}

HandleValue HandleTable::addBitmap(std::unique_ptr<Bitmap> bitmap) {
    if (!bitmap) return 0;
    const HandleValue h = claimSlot(Kind::kBitmap);
    if (h == 0) return 0;
    m_slots[(h & kIndexMask) - 1].bitmap = std::move(bitmap);
    ++m_liveCount;
    return h;
}

HandleValue HandleTable::addPermanentBitmap(std::unique_ptr<Bitmap> bitmap) {
    if (!bitmap) return 0;
    const HandleValue h = claimSlot(Kind::kBitmap);
    if (h == 0) return 0;
    Slot& slot = m_slots[(h & kIndexMask) - 1];
    slot.bitmap = std::move(bitmap);
    // Not counted in m_liveCount; remove() returns early for such a slot, which keeps the count
    // balanced.
    slot.permanent = true;
    return h;
}

HandleValue HandleTable::addDeviceContext(const DeviceContext& dc) {
    // Copied before the slot is claimed, so an allocation that throws leaves the table unchanged.
    auto object = std::make_unique<DeviceContext>(dc);
    const HandleValue h = claimSlot(Kind::kDeviceContext);
    if (h == 0) return 0;
    m_slots[(h & kIndexMask) - 1].dc = std::move(object);
    ++m_liveCount;
    return h;
}

HandleValue HandleTable::addDrawDib() {
    // A DrawDib has no object: the slot's kind and generation are all there is to it.
    const HandleValue h = claimSlot(Kind::kDrawDib);
    if (h == 0) return 0;
    ++m_liveCount;
    return h;
}

Bitmap* HandleTable::bitmap(HandleValue h) {
    Slot* slot = find(h, Kind::kBitmap);
    return slot ? slot->bitmap.get() : nullptr;
}

DeviceContext* HandleTable::deviceContext(HandleValue h) {
    Slot* slot = find(h, Kind::kDeviceContext);
    return slot ? slot->dc.get() : nullptr;
}

bool HandleTable::isDrawDib(HandleValue h) const { return find(h, Kind::kDrawDib) != nullptr; }

bool HandleTable::isPermanent(HandleValue h) const {
    const std::uint32_t low = h & kIndexMask;
    if (low == 0 || low > m_slots.size()) return false;
    const Slot& slot = m_slots[low - 1];
    return slot.kind != Kind::kFree && slot.permanent && slot.generation == (h >> kIndexBits);
}

// Does not look at heldBy or deletePending, so a caller that must keep a selected bitmap alive has
// to check before calling.
void HandleTable::remove(HandleValue h) {
    const std::uint32_t low = h & kIndexMask;
    if (low == 0 || low > m_slots.size()) return;
    Slot& slot = m_slots[low - 1];
    if (slot.kind == Kind::kFree || slot.permanent || slot.generation != (h >> kIndexBits)) {
        return;
    }
    slot.bitmap.reset();
    slot.dc.reset();
    slot.kind = Kind::kFree;
    // The 16-bit counter goes from 65535 to 0, which is skipped.
    if (++slot.generation == 0) slot.generation = 1;
    --m_liveCount;
    try {
        m_free.push_back(low - 1);
    } catch (const std::bad_alloc&) {
        // The slot is simply never reused; its handles stay stale.
    }
}

HandleValue HandleTable::screenSurface() {
    // A failed attempt leaves 0 here, so the next call tries again.
    if (m_screenSurface == 0) {
        m_screenSurface =
            addPermanentBitmap(makeBitmap(kScreenWidth, kScreenHeight, kScreenBitsPerPixel,
                                          Orientation::kTopDown, false, Prefault::kNo));
    }
    return m_screenSurface;
}

HandleTable& handleTable() {
    static HandleTable* const table = new HandleTable;
    return *table;
}

Bitmap* selectedBitmap(HandleValue hdc) {
    HandleTable& table = handleTable();
    const DeviceContext* dc = table.deviceContext(hdc);
    // Two lookups: the context's handle, then the bitmap handle stored in it. A miss in either
    // gives null.
    return dc ? table.bitmap(dc->bitmap) : nullptr;
}

}  // namespace hueframe::winapi::posix
