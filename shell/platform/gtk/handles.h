#pragma once

#include <glib-object.h>
#include <unistd.h>

#include <utility>

namespace murra::gtk {

// A strong reference to a GObject. adopt() takes over a reference the caller
// owns (a "transfer full" return); ref() adds one of its own.
template <class T>
class gobject_ptr {
  public:
    gobject_ptr() = default;
    static gobject_ptr adopt(T* object) { return gobject_ptr(object); }
    static gobject_ptr ref(T* object) {
        if (object != nullptr) g_object_ref(object);
        return gobject_ptr(object);
    }
    gobject_ptr(const gobject_ptr& other) : gobject_ptr(ref(other.m_object)) {}
    gobject_ptr(gobject_ptr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    gobject_ptr& operator=(gobject_ptr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~gobject_ptr() {
        if (m_object != nullptr) g_object_unref(m_object);
    }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

  private:
    explicit gobject_ptr(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

// A move-only owner of anything with a free function (boxed types, GBytes...).
template <class T, void (*Free)(T*)>
class unique_handle {
  public:
    unique_handle() = default;
    explicit unique_handle(T* value) : m_value(value) {}
    unique_handle(unique_handle&& other) noexcept
        : m_value(std::exchange(other.m_value, nullptr)) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        std::swap(m_value, other.m_value);
        return *this;
    }
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    ~unique_handle() {
        if (m_value != nullptr) Free(m_value);
    }

    T* get() const { return m_value; }
    T* release() { return std::exchange(m_value, nullptr); }
    explicit operator bool() const { return m_value != nullptr; }

  private:
    T* m_value = nullptr;
};

// A file descriptor that is closed with its owner.
class unique_fd {
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : m_fd(fd) {}
    unique_fd(unique_fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() {
        if (m_fd >= 0) close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

  private:
    int m_fd = -1;
};

}  // namespace murra::gtk
