// The host runtime's services on Windows, with the platform's own facilities:
// the module file name, the OLE picture loader (and WIC for what it does not
// read), GDI's bitmap bits, the file calls and the safe library search.
#include <hueframe/runtime/runtime.h>

#include <ocidl.h>
#include <olectl.h>
#include <wincodec.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <hueframe/runtime/picture_source.h>
#include <hueframe/runtime/saved_bmp.h>
#include <hueframe/runtime/win32/library_file.h>
#include <hueframe/runtime/win32/memory.h>
#include <hueframe/winapi/gdi.h>
#include "base/bmp_layout.h"
#include "base/win32/com.h"

namespace bmp = hueframe::base::bmp;

namespace hueframe::runtime {

namespace win32 {

namespace {
// A run has one thread: no lock is needed.
std::uint64_t& testMemoryFigure() {
    static std::uint64_t bytes = 0;
    return bytes;
}
}  // namespace

std::uint64_t availableMemory() {
    if (testMemoryFigure() != 0) return testMemoryFigure();
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::numeric_limits<std::uint64_t>::max();
    return status.ullAvailPhys;
}

void setAvailableMemoryForTesting(std::uint64_t bytes) { testMemoryFigure() = bytes; }

}  // namespace win32

namespace {

// A picture file larger than this is refused before it is read, as on Linux.
constexpr LONGLONG kMaxPictureFileBytes = LONGLONG{1} << 30;
// The largest bitmap a picture may become, in bytes of 32-bit pixels.
constexpr std::uint64_t kMaxPictureBitmapBytes = std::uint64_t{1} << 31;

constexpr WORD kPictureBitsPerPixel = 32;
constexpr DWORD kMaxWriteChunk = DWORD{1} << 24;

constexpr int kTemporaryNameAttempts = 64;
// A temporary file left by a run that has ended is removed by a later save,
// but only once it is this many seconds old: a live run holds its file open
// without sharing its deletion, except for the moment between closing it and
// moving it over the final name.
constexpr std::uint64_t kLeftoverAgeSeconds = 5;
constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;  // 100 ns
constexpr std::string_view kTemporaryEnding = ".tmp";

// A loaded picture is copied into 24-bit surfaces of its size, two in a run
// (the source surface and its grey copy); with the picture's own 32-bit
// bitmap they must fit the memory the process can have, or the picture is
// refused before a loader decodes it. (The loader's own bitmap, alive while
// ours is filled, is smaller than the two surfaces.)
constexpr std::uint64_t kPictureCopies = 2;
constexpr std::uint64_t kCopyBytesPerPixel = 3;
constexpr std::uint64_t kPictureBytesPerPixel = 4;
constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;

// Where the pictures' headers state their sides.
constexpr std::size_t kJpegFirstSegment = 2;
constexpr std::uint8_t kJpegMarker = 0xFF;
constexpr std::uint8_t kJpegStartOfScan = 0xDA;
constexpr std::size_t kJpegSofHeightAt = 5;  // from the marker
constexpr std::size_t kJpegSofWidthAt = 7;
constexpr std::size_t kPngWidthAt = 16;
constexpr std::size_t kPngHeightAt = 20;
constexpr std::size_t kGifWidthAt = 6;
constexpr std::size_t kGifHeightAt = 8;

class FileHandle {
public:
    explicit FileHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_handle(h) {}
    ~FileHandle() {
        if (valid()) CloseHandle(m_handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

class MemoryDC {
public:
    MemoryDC() : m_hdc(::CreateCompatibleDC(nullptr)) {}
    ~MemoryDC() {
        if (m_hdc) ::DeleteDC(m_hdc);
    }
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    HDC get() const { return m_hdc; }

private:
    HDC m_hdc;
};

// Puts the previous object back into a device context when the scope ends.
class Selection {
public:
    Selection(HDC hdc, HGDIOBJ object) : m_hdc(hdc), m_previous(::SelectObject(hdc, object)) {}
    ~Selection() {
        if (m_previous) ::SelectObject(m_hdc, m_previous);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    explicit operator bool() const { return m_previous != nullptr; }

private:
    HDC m_hdc;
    HGDIOBJ m_previous;
};

using base::win32::ComPtr;
using base::win32::ComScope;

std::string systemText(DWORD code) {
    char buffer[512];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    // "C:\" keeps its separator: it is a root.
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

bool isFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Turns the code of a failed file call into the runtime's error.
[[noreturn]] void raiseFileError(DWORD code, const std::string& path, const char* doing) {
    const std::string detail = std::string(doing) + " " + path + ": " + systemText(code);
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            if (!isFolder(parentFolder(path)))
                raiseError(err::kPathNotFound, exeName(), "Path not found: " + detail);
            raiseError(err::kFileNotFound, exeName(), "File not found: " + detail);
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            raiseError(err::kPathNotFound, exeName(), "Path not found: " + detail);
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            raiseError(err::kOutOfMemory, exeName(), "Out of memory: " + detail);
        default:
            raiseError(err::kPathFileAccess, exeName(), "Path/File access error: " + detail);
    }
}

std::string moduleFileName() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::string(buffer.data(), n);
        // Cut short: the call fills the buffer and stops.
        buffer.resize(buffer.size() * 2);
    }
}

// A picture file open for reading. Only a regular file on disk is read: a
// folder, a pipe or a device planted under the name is refused before any
// read could block. Others may read it too, but not write, rename or delete
// it while it is open.
class WindowsPictureSource final {
public:
    explicit WindowsPictureSource(const std::string& path)
        : m_path(path),
          m_file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (!m_file.valid()) {
            const DWORD code = GetLastError();
            if (code == ERROR_ACCESS_DENIED && isFolder(path))
                raiseError(err::kPathFileAccess, exeName(),
                           "Path/File access error: not a regular file: " + path);
            raiseFileError(code, path, "cannot open");
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(m_file.get()) != FILE_TYPE_DISK ||
            !GetFileInformationByHandle(m_file.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            raiseError(err::kPathFileAccess, exeName(),
                       "Path/File access error: not a regular file: " + path);
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(m_file.get(), &size))
            raiseFileError(GetLastError(), path, "cannot examine");
        if (size.QuadPart > kMaxPictureFileBytes)
            raiseError(err::kInvalidPicture, exeName(), "Invalid picture: file too large: " + path);
        m_size = static_cast<std::size_t>(size.QuadPart);
    }

    const std::string& path() const noexcept { return m_path; }

    std::size_t readUpTo(std::uint8_t* to, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            DWORD got = 0;
            const DWORD want =
                static_cast<DWORD>(std::min<std::size_t>(count - done, kMaxWriteChunk));
            if (!ReadFile(m_file.get(), to + done, want, &got, nullptr))
                raiseFileError(GetLastError(), path(), "cannot read");
            if (got == 0) break;  // the file shrank while we read it
            done += got;
        }
        return done;
    }

    // Reads the whole file from its start; bytes() then holds what was read.
    void readAll() {
        m_bytes.resize(m_size);
        m_bytes.resize(readUpTo(m_bytes.data(), m_bytes.size()));
    }

    std::span<const std::uint8_t> bytes() const noexcept { return m_bytes; }

private:
    std::string m_path;
    FileHandle m_file;
    std::size_t m_size = 0;
    std::vector<std::uint8_t> m_bytes;
};

// A stream over a copy of the file's bytes, for the decoders.
bool makeStream(std::span<const std::uint8_t> bytes, ComPtr<IStream>& stream) {
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, std::max<std::size_t>(bytes.size(), 1));
    if (!memory) return false;
    if (void* p = GlobalLock(memory)) {
        if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
        GlobalUnlock(memory);
    }
    // The stream owns the memory from here on.
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, stream.put()))) {
        GlobalFree(memory);
        return false;
    }
    ULARGE_INTEGER streamSize{};
    streamSize.QuadPart = bytes.size();
    return SUCCEEDED(stream->SetSize(streamSize));
}

std::uint32_t big16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 8 | b[at + 1];
}
std::uint32_t big32(std::span<const std::uint8_t> b, std::size_t at) {
    return big16(b, at) << 16 | big16(b, at + 2);
}
std::uint32_t little16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at + 1]} << 8 | b[at];
}
std::uint32_t little32(std::span<const std::uint8_t> b, std::size_t at) {
    return little16(b, at + 2) << 16 | little16(b, at);
}

bool startsWith(std::span<const std::uint8_t> b, const char* magic, std::size_t length) {
    return b.size() >= length && std::memcmp(b.data(), magic, length) == 0;
}

// A JPEG's sides, from its frame header: the first SOF before the first scan.
bool jpegSides(std::span<const std::uint8_t> b, std::uint64_t& width, std::uint64_t& height) {
    for (std::size_t at = kJpegFirstSegment; at + 4 <= b.size();) {
        if (b[at] != kJpegMarker) return false;
        const std::uint8_t marker = b[at + 1];
        if (marker == kJpegMarker) {  // fill byte
            ++at;
            continue;
        }
        if (marker == kJpegStartOfScan) return false;
        // SOF0 to SOF15, but DHT, JPG and DAC are no frame headers.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + kJpegSofWidthAt + 2 > b.size()) return false;
            height = big16(b, at + kJpegSofHeightAt);
            width = big16(b, at + kJpegSofWidthAt);
            return true;
        }
        at += 2 + big16(b, at + 2);
    }
    return false;
}

// The sides a picture's header states, read before any loader runs: the
// loaders decode a whole picture before they tell its size. False when the
// header says nothing the checks can use; the loaders then judge the file.
bool statedSides(std::span<const std::uint8_t> b, std::uint64_t& width, std::uint64_t& height) {
    if (startsWith(b, "\xFF\xD8", 2)) return jpegSides(b, width, height);
    if (startsWith(b, "\x89PNG\r\n\x1A\n", 8) && b.size() >= kPngHeightAt + 4) {
        width = big32(b, kPngWidthAt);
        height = big32(b, kPngHeightAt);
        return true;
    }
    if ((startsWith(b, "GIF87a", 6) || startsWith(b, "GIF89a", 6)) &&
        b.size() >= kGifHeightAt + 2) {
        width = little16(b, kGifWidthAt);
        height = little16(b, kGifHeightAt);
        return true;
    }
    if (b.size() >= bmp::kHeightAt + 4 && little16(b, bmp::kFileTypeAt) == bmp::kFileType) {
        if (little32(b, bmp::kInfoSizeAt) == bmp::kCoreHeaderSize) {
            width = little16(b, bmp::kWidthAt);
            height = little16(b, bmp::kCoreHeightAt);
            return true;
        }
        const auto signedWidth = static_cast<std::int32_t>(little32(b, bmp::kWidthAt));
        const auto signedHeight = static_cast<std::int32_t>(little32(b, bmp::kHeightAt));
        width = signedWidth < 0 ? 0 : static_cast<std::uint64_t>(signedWidth);
        // Negative for top-down rows.
        height = static_cast<std::uint64_t>(std::abs(std::int64_t{signedHeight}));
        return true;
    }
    return false;
}

// A DIB's rows are padded as a BMP file's are.
std::uint64_t alignedRow(std::uint64_t width, std::uint64_t bytesPerPixel) {
    return bmp::rowBytes(width, 8 * bytesPerPixel);
}

// Raises 7 when the picture the header states, with its copies, would not
// fit the memory there is.
void checkPictureMemory(std::span<const std::uint8_t> bytes, const std::string& path) {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (!statedSides(bytes, width, height) || width == 0 || height == 0) return;
    // Past the bitmap limit, refused here as on Linux: the platform's JPEG
    // loader does not refuse every such picture itself, and crashes on some.
    if (width > kMaxPictureBitmapBytes / kPictureBytesPerPixel / height)
        raiseError(err::kOutOfMemory, exeName(),
                   "Out of memory: picture too large (" + std::to_string(width) + " x " +
                       std::to_string(height) + "): " + path);
    const std::uint64_t needed = (alignedRow(width, kPictureBytesPerPixel) +
                                  kPictureCopies * alignedRow(width, kCopyBytesPerPixel)) *
                                 height;
    const std::uint64_t available = win32::availableMemory();
    if (needed <= available) return;
    raiseError(err::kOutOfMemory, exeName(),
               "Out of memory: not enough memory for the picture (" + std::to_string(width) +
                   " x " + std::to_string(height) +
                   "): " + std::to_string((needed + kMegabyte - 1) / kMegabyte) +
                   " MB needed with its copies, " + std::to_string(available / kMegabyte) +
                   " MB available: " + path);
}

// kTransparent: the OLE loader read the picture but marks it transparent; its
// bitmap says nothing reliable of which pixels are (Wine's holds alpha in the
// fourth byte, Windows' keeps a mask of its own), so WIC reads it instead.
enum class Decoded { kOk, kNotAPicture, kTooLarge, kTransparent };

// Alpha over white, rounded, as the Linux decoders compose it.
std::uint8_t overWhite(unsigned colour, unsigned alpha) {
    constexpr unsigned kWhite = 255;
    return static_cast<std::uint8_t>((colour * alpha + kWhite * (kWhite - alpha) + 127) / kWhite);
}

// Straight (not premultiplied) blue, green, red, alpha pixels composed over
// white in place, the fourth byte then 0 as in every picture bitmap.
void composeOverWhite(std::uint8_t* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, pixels += kPictureBytesPerPixel) {
        const unsigned alpha = pixels[3];
        for (int c = 0; c < 3; ++c) pixels[c] = overWhite(pixels[c], alpha);
        pixels[3] = 0;
    }
}

// A top-down 32-bit DIB section of the picture's size: every loaded picture
// ends in the same format, whatever the decoder handed back.
Decoded makePictureBitmap(LONG width, LONG height, HBITMAP& bitmap, void*& bits) {
    if (width <= 0 || height <= 0) return Decoded::kNotAPicture;
    const std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * 4;
    if (bytes > kMaxPictureBitmapBytes) return Decoded::kTooLarge;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = kPictureBitsPerPixel;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    return bitmap ? Decoded::kOk : Decoded::kTooLarge;
}

// The OLE picture loader: BMP, JPEG, GIF (and icons and metafiles, which are
// no pictures for us). Its bitmap is copied into one of ours, so the picture
// object is released before we return.
Decoded decodeWithOle(IStream* stream, HBITMAP& result) {
    ComPtr<IPicture> picture;
    const HRESULT hr = OleLoadPicture(stream, 0, FALSE, IID_IPicture, picture.putVoid());
    if (FAILED(hr)) return hr == E_OUTOFMEMORY ? Decoded::kTooLarge : Decoded::kNotAPicture;
    SHORT type = PICTYPE_NONE;
    OLE_HANDLE handle = 0;
    if (FAILED(picture->get_Type(&type)) || type != PICTYPE_BITMAP ||
        FAILED(picture->get_Handle(&handle)) || !handle)
        return Decoded::kNotAPicture;
    DWORD attributes = 0;
    if (SUCCEEDED(picture->get_Attributes(&attributes)) && (attributes & PICTURE_TRANSPARENT))
        return Decoded::kTransparent;
    const auto source = reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle));
    BITMAP bm{};
    if (!::GetObjectA(source, sizeof bm, &bm)) return Decoded::kNotAPicture;

    void* bits = nullptr;
    HBITMAP copy = nullptr;
    const Decoded made = makePictureBitmap(bm.bmWidth, bm.bmHeight, copy, bits);
    if (made != Decoded::kOk) return made;
    MemoryDC from;
    MemoryDC to;
    bool drawn = false;
    if (from.get() && to.get()) {
        // The picture may hold its bitmap selected in a context of its own;
        // then it cannot be selected here, and the bitmap is copied through
        // its bits instead.
        Selection sourceSelected(from.get(), source);
        Selection copySelected(to.get(), copy);
        if (sourceSelected && copySelected)
            drawn = ::BitBlt(to.get(), 0, 0, bm.bmWidth, bm.bmHeight, from.get(), 0, 0, SRCCOPY);
    }
    if (!drawn && to.get()) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = bm.bmWidth;
        info.bmiHeader.biHeight = -bm.bmHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = kPictureBitsPerPixel;
        info.bmiHeader.biCompression = BI_RGB;
        drawn = ::GetDIBits(to.get(), source, 0, static_cast<UINT>(bm.bmHeight), bits, &info,
                            DIB_RGB_COLORS) == bm.bmHeight;
    }
    ::GdiFlush();
    if (!drawn) {
        ::DeleteObject(copy);
        return Decoded::kNotAPicture;
    }
    result = copy;
    return Decoded::kOk;
}

// WIC for the formats the OLE loader does not read (PNG above all) and for
// transparent pictures: their alpha, or a GIF's transparent colour as alpha
// 0, is composed over white, the one rule of both builds.
Decoded decodeWithWic(IStream* stream, HBITMAP& result) {
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.putVoid())))
        return Decoded::kNotAPicture;
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICBitmapSource> converted;
    if (FAILED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) ||
        FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), converted.put())))
        return Decoded::kNotAPicture;
    UINT width = 0;
    UINT height = 0;
    if (FAILED(converted->GetSize(&width, &height)) ||
        width > static_cast<UINT>(std::numeric_limits<LONG>::max()) ||
        height > static_cast<UINT>(std::numeric_limits<LONG>::max()))
        return Decoded::kTooLarge;
    void* bits = nullptr;
    HBITMAP bitmap = nullptr;
    const Decoded made =
        makePictureBitmap(static_cast<LONG>(width), static_cast<LONG>(height), bitmap, bits);
    if (made != Decoded::kOk) return made;
    const UINT stride = width * 4;
    const HRESULT hr =
        converted->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits));
    if (FAILED(hr)) {
        ::DeleteObject(bitmap);
        return hr == E_OUTOFMEMORY ? Decoded::kTooLarge : Decoded::kNotAPicture;
    }
    composeOverWhite(static_cast<std::uint8_t*>(bits), std::size_t{width} * height);
    result = bitmap;
    return Decoded::kOk;
}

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
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, kMaxWriteChunk));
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

// ---------------------------------------------------------------------------
// Names and folders

std::string exeName() {
    std::string name = moduleFileName();
    const auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name.empty() ? std::string(kFallbackProgramName) : name;
}

std::string programFolder() {
    const std::string path = moduleFileName();
    if (path.empty()) {
        const DWORD code = GetLastError();
        raiseError(err::kPathNotFound, exeName(),
                   "Path not found: the program folder: " + systemText(code));
    }
    // A root keeps its separator, as on Linux.
    return parentFolder(path);
}

// ---------------------------------------------------------------------------
// Pictures (the picture object and loadPicture are runtime/picture.cpp's)

namespace {

HBITMAP decodePictureBytes(std::span<const std::uint8_t> bytes, const std::string& path) {
    checkPictureMemory(bytes, path);
    // COM for the decoders; a thread where COM already runs in another mode
    // keeps it, and the decoders work there too.
    const ComScope com(COINIT_APARTMENTTHREADED);
    ComPtr<IStream> stream;
    if (!makeStream(bytes, stream))
        raiseError(err::kOutOfMemory, exeName(), "Out of memory: reading " + path);
    HBITMAP bitmap = nullptr;
    Decoded decoded = decodeWithOle(stream.get(), bitmap);
    if (decoded == Decoded::kNotAPicture || decoded == Decoded::kTransparent)
        decoded = decodeWithWic(stream.get(), bitmap);
    if (decoded == Decoded::kTooLarge)
        raiseError(err::kOutOfMemory, exeName(), "Out of memory: picture too large: " + path);
    if (decoded != Decoded::kOk)
        raiseError(err::kInvalidPicture, exeName(),
                   "Invalid picture: not a picture or damaged: " + path);
    return bitmap;
}

}  // namespace

// The platform's loaders decode whole pictures: the whole one is made
// whatever the part, and a caller's top-left part of it is the same.
winapi::HBITMAP loadPictureFile(const std::string& path, PicturePart) {
    WindowsPictureSource file(path);
    file.readAll();
    return decodePictureBytes(file.bytes(), path);
}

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

void killFile(const std::string& path) {
    if (!DeleteFileA(path.c_str())) raiseFileError(GetLastError(), path, "cannot delete");
}

// ---------------------------------------------------------------------------
// Libraries

Library::Library(const std::string& fileName) : m_fileName(fileName) {
    // Only the program's folder and System32: never the current folder or
    // PATH, where a planted DLL of the same name could wait. The one in the
    // program folder is checked first, and loaded by its path while it is
    // held open with writes denied: the file checked is the file loaded.
    const std::string fullPath = programFolder() + kPathSeparator + fileName;
    const FileHandle checked(win32::openLibraryFile(fullPath, fileName));
    const std::string& name = checked.valid() ? fullPath : fileName;
    HMODULE module = LoadLibraryExA(
        name.c_str(), nullptr,
        checked.valid() ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                        : LOAD_LIBRARY_SEARCH_SYSTEM32);
    DWORD code = module ? ERROR_SUCCESS : GetLastError();
    if (!module && code == ERROR_INVALID_PARAMETER) {
        // A system without the search flags: name the file beside us in full.
        module = LoadLibraryExA(fullPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        code = module ? ERROR_SUCCESS : GetLastError();
    }
    if (!module)
        raiseError(err::kLibraryNotFound, exeName(),
                   "File not found: " + libraryFailure(fileName, systemText(code)));
    m_handle = reinterpret_cast<void*>(module);
}

Library::~Library() {
    if (m_handle) FreeLibrary(static_cast<HMODULE>(m_handle));
}

void* Library::function(const std::string& name) const {
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(m_handle), name.c_str());
    if (!address)
        raiseError(err::kFunctionNotFound, exeName(),
                   "Can't find entry point " + name + " in " + m_fileName);
    void* result = nullptr;
    static_assert(sizeof result == sizeof address);
    std::memcpy(&result, &address, sizeof result);
    return result;
}

}  // namespace hueframe::runtime
