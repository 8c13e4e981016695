// A library that tests preload into the real executable to make the owner lookups of its peer
// check fail now and then, as a reply lost to a full buffer or a table that cannot be read
// would:
//   ORVESSA_FAIL_LOOKUPS=N  every Nth lookup fails (1: every one)
// A lookup is a query sent to the kernel's socket diagnostics (sendto on a netlink socket),
// which then fails with ENOBUFS, or an opening of /proc/net/tcp or /proc/net/tcp6, which
// fails with EMFILE. Every other call is passed on to the C library.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace {

template <class F>
F next(char const* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::atomic<unsigned long> lookups{0};

// Counts one lookup; true when it is to fail.
bool fails()
{
    static unsigned long const every = [] {
        char const* const text = std::getenv("ORVESSA_FAIL_LOOKUPS");
        return text == nullptr ? 0UL : std::strtoul(text, nullptr, 10);
    }();
    if (every == 0) return false;
    return (lookups.fetch_add(1) + 1) % every == 0;
}

bool is_table(char const* path) { return path != nullptr && std::strncmp(path, "/proc/net/tcp", 13) == 0; }

mode_t mode_of(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

ssize_t sendto(int fd, void const* buffer, size_t size, int flags, sockaddr const* to, socklen_t to_size)
{
    static auto const real = next<ssize_t (*)(int, void const*, size_t, int, sockaddr const*, socklen_t)>("sendto");
    if (to != nullptr && to->sa_family == AF_NETLINK && fails()) {
        errno = ENOBUFS;
        return -1;
    }
    return real(fd, buffer, size, flags, to, to_size);
}

int open(char const* path, int flags, ...)
{
    static auto const real = next<int (*)(char const*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    mode_t const mode = mode_of(flags, arguments);
    va_end(arguments);
    if (is_table(path) && fails()) {
        errno = EMFILE;
        return -1;
    }
    return real(path, flags, mode);
}

int open64(char const* path, int flags, ...)
{
    static auto const real = next<int (*)(char const*, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, flags);
    mode_t const mode = mode_of(flags, arguments);
    va_end(arguments);
    if (is_table(path) && fails()) {
        errno = EMFILE;
        return -1;
    }
    return real(path, flags, mode);
}

}  // extern "C"
