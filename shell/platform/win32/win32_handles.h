#pragma once

#include <windows.h>

#include <utility>

namespace murra::win32 {

// A move-only owner of a Win32 handle with its release function; `None`
// (the null handle unless given) means "none". Nothing in the backend calls
// a release by hand.
template <class T, auto Release, T None = T{}>
class unique_handle {
  public:
    unique_handle() = default;
    explicit unique_handle(T value) : m_value(value) {}
    unique_handle(unique_handle&& other) noexcept : m_value(std::exchange(other.m_value, None)) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        std::swap(m_value, other.m_value);
        return *this;
    }
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    ~unique_handle() {
        if (m_value != None) Release(m_value);
    }

    T get() const { return m_value; }
    T release() { return std::exchange(m_value, None); }
    explicit operator bool() const { return m_value != None; }

  private:
    T m_value = None;
};

using unique_kernel_handle = unique_handle<HANDLE, CloseHandle>;
using unique_window = unique_handle<HWND, DestroyWindow>;
using unique_icon = unique_handle<HICON, DestroyIcon>;
using unique_menu = unique_handle<HMENU, DestroyMenu>;
using unique_bitmap = unique_handle<HBITMAP, DeleteObject>;

}  // namespace murra::win32
