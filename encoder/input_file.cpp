#include "input_file.h"

namespace hueframe::encoder {

bool InputFile::readAt(std::uint64_t offset, void* buffer, std::size_t count) noexcept {
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const std::int64_t got = readSome(offset, out, count);
        if (got <= 0) return false;  // an error, or the file shrunk since open
        const auto moved = static_cast<std::size_t>(got);
        out += moved;
        offset += moved;
        count -= moved;
    }
    return true;
}

}  // namespace hueframe::encoder
