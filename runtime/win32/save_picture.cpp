// Saving a picture as a BMP file: written under a temporary name beside the
// final one and moved over it once complete.
#include "base/win32/windows_api.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hueframe/runtime/runtime.h>
#include <hueframe/runtime/saved_bmp.h>
#include <hueframe/runtime/win32/files.h>
#include <hueframe/runtime/win32/gdi_objects.h>
#include <hueframe/winapi/gdi.h>
#include "base/bmp_layout.h"

namespace bmp = hueframe::base::bmp;

namespace hueframe::runtime {

namespace {

using win32::MemoryDC;
using win32::raiseFileError;

constexpr int kTemporaryNameAttempts = 64;
// A temporary file left by a run that has ended is removed by a later save,
// but only once it is this many seconds old: a live run holds its file open
// without sharing its deletion, except for the moment between closing it and
// moving it over the final name.
constexpr std::uint64_t kLeftoverAgeSeconds = 5;
constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;  // 100 ns
constexpr std::string_view kTemporaryEnding = ".tmp";

// The temporary files of the BMP writer: "." + the final name + "." + a
// decimal number + ".tmp".
bool isTemporaryName(std::string_view name, std::string_view finalName) {
    const std::size_t fixed = 2 + finalName.size() + kTemporaryEnding.size();
    if (name.size() <= fixed || name[0] != '.' || name.substr(1, finalName.size()) != finalName ||
        name[1 + finalName.size()] != '.' ||
        name.substr(name.size() - kTemporaryEnding.size()) != kTemporaryEnding)
        return false;
    const std::string_view number = name.substr(2 + finalName.size(), name.size() - fixed);
    return number.size() <= std::numeric_limits<DWORD>::digits10 + 1 &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isOlderThan(const FILETIME& time, std::uint64_t seconds) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    return ticks(now) >= ticks(time) &&
           ticks(now) - ticks(time) >= seconds * kFileTimeTicksPerSecond;
}

// Removes from `folder` (empty, or ending in a separator) the temporary files
// of `finalName` that runs which have ended left behind (a killed run leaves
// one). A live run holds its file open without sharing its deletion, so the
// delete is refused for it; anything else under such a name is left alone.
void removeLeftovers(const std::string& folder, std::string_view finalName) {
    WIN32_FIND_DATAA found{};
    const std::string pattern =
        folder + "." + std::string(finalName) + ".*" + std::string(kTemporaryEnding);
    const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            isTemporaryName(found.cFileName, finalName) &&
            isOlderThan(found.ftLastWriteTime, kLeftoverAgeSeconds))
            DeleteFileA((folder + found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// The temporary file beside `path` that becomes `path` once it is complete.
// CREATE_NEW never opens what is already there, a planted link included; the
// final MoveFileEx replaces a link at the name instead of following it. It is
// held open without sharing until then, which tells a later run's
// removeLeftovers that it is a live run's.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& path) : m_target(path) {
        const auto slash = path.find_last_of("\\/");
        const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        removeLeftovers(folder, name);
        const DWORD seed = GetCurrentProcessId() ^ GetTickCount();
        for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
            m_path = folder + "." + name + "." + std::to_string(seed + DWORD(attempt)) + ".tmp";
            m_handle = CreateFileA(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (m_handle != INVALID_HANDLE_VALUE) return;
            m_error = GetLastError();
            if (m_error != ERROR_FILE_EXISTS && m_error != ERROR_ALREADY_EXISTS) break;
        }
        m_path.clear();
    }
    ~TemporaryFile() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
        if (!m_path.empty()) DeleteFileA(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    DWORD error() const { return m_error; }

    bool write(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            DWORD written = 0;
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(size, win32::kMaxTransferChunk));
            if (!WriteFile(m_handle, data, chunk, &written, nullptr) || written == 0) {
                m_error = GetLastError();
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    }

    // Closes the file and moves it over the target.
    bool commit() {
        const HANDLE h = std::exchange(m_handle, INVALID_HANDLE_VALUE);
        if (!FlushFileBuffers(h)) {
            m_error = GetLastError();
            CloseHandle(h);
            return false;
        }
        if (!CloseHandle(h) || !MoveFileExA(m_path.c_str(), m_target.c_str(),
                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            m_error = GetLastError();
            return false;
        }
        m_path.clear();
        return true;
    }

private:
    std::string m_target;
    std::string m_path;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    DWORD m_error = ERROR_SUCCESS;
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
        TemporaryFile temporary(path);
        if (!temporary.valid()) raiseFileError(temporary.error(), path, "cannot create");
        if (!temporary.write(header, sizeof header) ||
            !temporary.write(static_cast<const std::uint8_t*>(section.dsBm.bmBits),
                             static_cast<std::size_t>(saved.imageBytes())) ||
            !temporary.commit())
            raiseFileError(temporary.error(), path, "cannot write");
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

    TemporaryFile temporary(path);
    if (!temporary.valid()) raiseFileError(temporary.error(), path, "cannot create");
    if (!temporary.write(file.data(), file.size()) || !temporary.commit())
        raiseFileError(temporary.error(), path, "cannot write");
}

}  // namespace hueframe::runtime
