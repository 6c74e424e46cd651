// COM for the Windows files of the program, the encoder and the tests: an
// interface pointer that releases what it holds, and COM started on the
// thread for a scope. Header-only, so that the encoder can include it and
// still link nothing of ours.
#pragma once

// From this folder, not through an include path: the encoder has none of ours.
#include "windows_api.h"

#include <objbase.h>

namespace hueframe::base::win32 {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (m_p) m_p->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    // Where a creating call stores the interface it hands out.
    T** put() noexcept { return &m_p; }
    void** putVoid() noexcept { return reinterpret_cast<void**>(&m_p); }
    T* operator->() const noexcept { return m_p; }
    T* get() const noexcept { return m_p; }

private:
    T* m_p = nullptr;
};

// COM on this thread for the scope, in `mode` (COINIT_APARTMENTTHREADED or
// COINIT_MULTITHREADED). A thread where COM already runs in the other mode
// keeps it as it is: the start fails, nothing is undone at the end, and the
// calls made meanwhile work there too.
class ComScope {
public:
    explicit ComScope(DWORD mode) noexcept : m_result(::CoInitializeEx(nullptr, mode)) {}
    ~ComScope() {
        if (SUCCEEDED(m_result)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT m_result;
};

}  // namespace hueframe::base::win32
