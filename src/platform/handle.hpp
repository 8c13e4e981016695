// The one owner of a native descriptor or HANDLE: files, folders and listings hold one and
// close it with their last owner, on every path.
#pragma once

#include <utility>

namespace orvessa::platform {

// What the system hands out for an open folder or file: a descriptor, or a HANDLE.
#if defined(_WIN32)
using NativeHandle = void*;
inline constexpr NativeHandle no_handle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle no_handle = -1;
#endif

class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(NativeHandle handle) noexcept : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, no_handle);
        }
        return *this;
    }
    ~UniqueHandle() { reset(); }

    NativeHandle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != no_handle; }

    void reset() noexcept
    {
        if (handle_ != no_handle) close(std::exchange(handle_, no_handle));
    }

private:
    // close() or CloseHandle(); defined by each system's layer.
    static void close(NativeHandle handle) noexcept;

    NativeHandle handle_ = no_handle;
};

}  // namespace orvessa::platform
