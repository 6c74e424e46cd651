// Saving a picture as a BMP file: written under a temporary name beside the
// final one and moved over it once complete (base/atomic_output.h).
#include "base/win32/windows_api.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <hueframe/runtime/runtime.h>
#include <hueframe/runtime/saved_bmp.h>
#include <hueframe/runtime/win32/files.h>
#include <hueframe/runtime/win32/gdi_objects.h>
#include <hueframe/winapi/gdi.h>
#include "base/atomic_output.h"
#include "base/bmp_layout.h"

namespace bmp = hueframe::base::bmp;

namespace hueframe::runtime {

namespace {

using win32::MemoryDC;
using win32::raiseFileError;

// The file, written under a temporary name beside the final one and moved
// over it once it is complete and on the disk.
class SavedFile {
public:
    explicit SavedFile(const std::string& path) : m_path(path) {
        if (!m_file.create(path, SavedBmp::temporaryNames(path)))
            raiseFileError(m_file.error(), path, "cannot create");
    }

    // Writes the blocks in turn, then gives the file its final name.
    void writeAndCommit(std::initializer_list<std::pair<const void*, std::size_t>> blocks) {
        for (const auto& [data, size] : blocks)
            if (!m_file.write(data, size)) raiseFileError(m_file.error(), m_path, "cannot write");
        if (m_file.commit(SavedBmp::kWriteBack) != base::AtomicOutput::Commit::kDone)
            raiseFileError(m_file.error(), m_path, "cannot write");
    }

private:
    const std::string& m_path;
    base::AtomicOutput m_file;
};

}  // namespace

// base/bmp_layout.h, which every BMP writer and reader of ours follows, says
// what the system's headers say: savePicture hands GetDIBits a copy of an
// image header written by its numbers.
static_assert(sizeof(BITMAPFILEHEADER) == bmp::kFileHeaderSize);
static_assert(sizeof(BITMAPINFOHEADER) == bmp::kInfoHeaderSize);
static_assert(sizeof(BITMAPCOREHEADER) == bmp::kCoreHeaderSize);
static_assert(sizeof(BITMAPV4HEADER) == bmp::kV4HeaderSize);
static_assert(sizeof(BITMAPV5HEADER) == bmp::kV5HeaderSize);
static_assert(bmp::kInfoAt + offsetof(BITMAPINFOHEADER, biWidth) == bmp::kWidthAt);
static_assert(bmp::kInfoAt + offsetof(BITMAPINFOHEADER, biHeight) == bmp::kHeightAt);
static_assert(bmp::kInfoAt + offsetof(BITMAPINFOHEADER, biPlanes) == bmp::kPlanesAt);
static_assert(bmp::kInfoAt + offsetof(BITMAPINFOHEADER, biBitCount) == bmp::kBitCountAt);
static_assert(bmp::kInfoAt + offsetof(BITMAPINFOHEADER, biCompression) == bmp::kCompressionAt);
static_assert(bmp::kInfoAt + offsetof(BITMAPINFOHEADER, biSizeImage) == bmp::kImageSizeAt);
static_assert(bmp::kInfoAt + offsetof(BITMAPINFOHEADER, biClrUsed) == bmp::kColoursUsedAt);
static_assert(bmp::kCoreHeightAt == bmp::kInfoAt + offsetof(BITMAPCOREHEADER, bcHeight));
static_assert(bmp::kCoreBitCountAt == bmp::kInfoAt + offsetof(BITMAPCOREHEADER, bcBitCount));
static_assert(bmp::kMasksAt == bmp::kInfoAt + offsetof(BITMAPV4HEADER, bV4RedMask));
static_assert(BI_RGB == bmp::kRgb && BI_RLE8 == bmp::kRle8 && BI_RLE4 == bmp::kRle4 &&
              BI_BITFIELDS == bmp::kBitfields);

void savePicture(const StdPicture& picture, const std::string& path) {
    BITMAP bm{};
    if (!picture || !::GetObjectA(picture.Handle(), sizeof bm, &bm) || bm.bmWidth <= 0 ||
        bm.bmHeight <= 0)
        raiseError(err::kInvalidPicture, exeName(), "Invalid picture: nothing to save: " + path);

    const SavedBmp saved(bm.bmWidth, bm.bmHeight, path);

    // A bottom-up 24-bit DIB section already holds the file's rows, padding
    // and all, in the file's order: its memory is written as it stands. This
    // also serves a bitmap that is selected into a device context, which
    // GetDIBits must not be given.
    DIBSECTION section{};
    if (::GetObjectA(picture.Handle(), sizeof section, &section) == sizeof section &&
        section.dsBm.bmBits != nullptr && section.dsBm.bmBitsPixel == SavedBmp::kBitsPerPixel &&
        section.dsBmih.biHeight > 0 &&
        static_cast<std::uint64_t>(section.dsBm.bmWidthBytes) == saved.rowBytes()) {
        std::uint8_t header[SavedBmp::kHeaderBytes];
        saved.writeHeader(header);
        ::GdiFlush();
        SavedFile(path).writeAndCommit(
            {{header, sizeof header},
             {section.dsBm.bmBits, static_cast<std::size_t>(saved.imageBytes())}});
        return;
    }

    // GetDIBits gives the rows as the file lays them out, bottom-up, so one
    // buffer holds the headers and the rows. It reads the layout from a copy
    // of the image header, and fills in what it chose there, not in the file.
    std::vector<std::uint8_t> file(static_cast<std::size_t>(saved.fileBytes()));
    saved.writeHeader(file.data());
    BITMAPINFO info{};
    std::memcpy(&info.bmiHeader, file.data() + bmp::kInfoAt, sizeof info.bmiHeader);
    const MemoryDC dc;
    ::GdiFlush();
    if (!dc.get() ||
        ::GetDIBits(dc.get(), picture.Handle(), 0, static_cast<UINT>(bm.bmHeight),
                    file.data() + SavedBmp::kHeaderBytes, &info, DIB_RGB_COLORS) != bm.bmHeight)
        raiseError(err::kInvalidPicture, exeName(),
                   "Invalid picture: its pixels cannot be read: " + path);

    SavedFile(path).writeAndCommit({{file.data(), file.size()}});
}

}  // namespace hueframe::runtime
