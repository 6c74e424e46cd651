// Loading a picture file: read whole, checked against the memory there is,
// then decoded by the OLE loader or WIC.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <hueframe/runtime/picture_limits.h>
#include <hueframe/runtime/picture_source.h>
#include <hueframe/runtime/runtime.h>
#include <hueframe/runtime/win32/decoders.h>
#include <hueframe/runtime/win32/files.h>
#include <hueframe/runtime/win32/memory.h>
#include <hueframe/winapi/gdi.h>
#include "base/win32/com.h"

namespace hueframe::runtime {

namespace {

using base::win32::ComPtr;
using base::win32::ComScope;
using win32::Decoded;
using win32::decodeWithOle;
using win32::decodeWithWic;
using win32::FileHandle;
using win32::isFolder;
using win32::raiseFileError;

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
        if (static_cast<std::uint64_t>(size.QuadPart) > kMaxPictureFileBytes)
            raiseError(err::kInvalidPicture, exeName(), "Invalid picture: file too large: " + path);
        m_size = static_cast<std::size_t>(size.QuadPart);
    }

    const std::string& path() const noexcept { return m_path; }

    std::size_t readUpTo(std::uint8_t* to, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            DWORD got = 0;
            const DWORD want =
                static_cast<DWORD>(std::min<std::size_t>(count - done, win32::kMaxTransferChunk));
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

HBITMAP decodePictureBytes(std::span<const std::uint8_t> bytes, const std::string& path,
                           std::uint64_t availableMemory) {
    win32::checkPictureMemory(bytes, path, availableMemory);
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
winapi::HBITMAP loadPictureFile(const std::string& path, PicturePart,
                                std::uint64_t availableMemory) {
    WindowsPictureSource file(path);
    file.readAll();
    return decodePictureBytes(file.bytes(), path, availableMemory);
}

}  // namespace hueframe::runtime
