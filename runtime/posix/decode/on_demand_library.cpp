/*
 * Loads the library once in the constructor and resolves names against that handle later, keeping
 * any failure as text.
 */
#include "runtime/posix/decode/on_demand_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace platform::posix::decode {

OnDemandLibrary::OnDemandLibrary(const char* fileName) noexcept : m_fileName(fileName) {
    // RTLD_NOW makes an unresolved function fail here rather than at its first call in mid-decode.
    m_handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = ::dlerror();
        std::snprintf(m_failure, sizeof m_failure, "cannot load %s: %s", fileName,
                      why ? why : "unknown error");
    }
}

void* OnDemandLibrary::lookUp(const char* name) noexcept {
    if (!m_handle) return nullptr;
    void* address = ::dlsym(m_handle, name);
    // Only the first missing name is recorded; later ones just return null.
    if (!address && m_failure[0] == '\0')
        std::snprintf(m_failure, sizeof m_failure, "%s lacks %s", m_fileName, name);
    return address;
}

}  // namespace platform::posix::decode
