// A library that tests preload into the real executable to make chosen file-system work
// wait, as a slow disk or a stalled network folder would, until the test lets it go:
//   ORVESSA_HOLD_LISTING  listings of folders whose path contains this text wait in readdir
//                         and getdents64
//   ORVESSA_HOLD_READS    reads of files whose path contains this text wait in pread and
//                         sendfile; preadv2 with RWF_NOWAIT and cachestat say that their
//                         pages are not in memory
//   ORVESSA_HOLD_RELEASE  the waits end once this file exists
//   ORVESSA_HOLD_REACHED  a line is appended to this file as each wait begins
//   ORVESSA_SLOW_LISTING  every read of any listing first waits this many microseconds, as
//                         on a slow disk, and appends a line to ORVESSA_HOLD_REACHED
// Nothing else changes: every call is passed on to the C library.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

template <class F>
F next(char const* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string path_of(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    ssize_t const n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool held(int fd, char const* variable)
{
    char const* const marker = std::getenv(variable);
    char const* const release = std::getenv("ORVESSA_HOLD_RELEASE");
    if (marker == nullptr || *marker == '\0' || release == nullptr) return false;
    if (::access(release, F_OK) == 0) return false;
    return path_of(fd).find(marker) != std::string::npos;
}

void note_reached()
{
    if (char const* reached = std::getenv("ORVESSA_HOLD_REACHED")) {
        int const fd = ::open(reached, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)::write(fd, "held\n", 5);
            ::close(fd);
        }
    }
}

void slow_listing()
{
    static long const microseconds = [] {
        char const* const text = std::getenv("ORVESSA_SLOW_LISTING");
        return text == nullptr ? 0L : std::strtol(text, nullptr, 10);
    }();
    if (microseconds <= 0) return;
    note_reached();
    timespec const pause{microseconds / 1'000'000, microseconds % 1'000'000 * 1'000};
    ::nanosleep(&pause, nullptr);
}

void wait_for_release()
{
    note_reached();
    char const* const release = std::getenv("ORVESSA_HOLD_RELEASE");
    while (::access(release, F_OK) != 0) {
        timespec const pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

extern "C" {

dirent* readdir(DIR* dir)
{
    static auto const real = next<dirent* (*)(DIR*)>("readdir");
    slow_listing();
    if (held(::dirfd(dir), "ORVESSA_HOLD_LISTING")) wait_for_release();
    return real(dir);
}

dirent64* readdir64(DIR* dir)
{
    static auto const real = next<dirent64* (*)(DIR*)>("readdir64");
    slow_listing();
    if (held(::dirfd(dir), "ORVESSA_HOLD_LISTING")) wait_for_release();
    return real(dir);
}

ssize_t getdents64(int fd, void* buffer, size_t size)
{
    static auto const real = next<ssize_t (*)(int, void*, size_t)>("getdents64");
    slow_listing();
    if (held(fd, "ORVESSA_HOLD_LISTING")) wait_for_release();
    return real(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    static auto const real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (held(fd, "ORVESSA_HOLD_READS")) wait_for_release();
    return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset)
{
    static auto const real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    if (held(fd, "ORVESSA_HOLD_READS")) wait_for_release();
    return real(fd, buffer, count, offset);
}

ssize_t preadv2(int fd, iovec const* vectors, int count, off_t offset, int flags)
{
    static auto const real = next<ssize_t (*)(int, iovec const*, int, off_t, int)>("preadv2");
    if (held(fd, "ORVESSA_HOLD_READS")) {
        if ((flags & RWF_NOWAIT) != 0) {
            errno = EAGAIN;
            return -1;
        }
        wait_for_release();
    }
    return real(fd, vectors, count, offset, flags);
}

ssize_t preadv64v2(int fd, iovec const* vectors, int count, off64_t offset, int flags)
{
    static auto const real = next<ssize_t (*)(int, iovec const*, int, off64_t, int)>("preadv64v2");
    if (held(fd, "ORVESSA_HOLD_READS")) {
        if ((flags & RWF_NOWAIT) != 0) {
            errno = EAGAIN;
            return -1;
        }
        wait_for_release();
    }
    return real(fd, vectors, count, offset, flags);
}

// cachestat(2) has no wrapper in the C library: it is reached through syscall().
long syscall(long number, ...)
{
    static auto const real = next<long (*)(long, ...)>("syscall");
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (long& argument : a) argument = va_arg(arguments, long);
    va_end(arguments);
    constexpr long cachestat = 451;
    if (number == cachestat && held(static_cast<int>(a[0]), "ORVESSA_HOLD_READS")) {
        struct Counts {
            std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
        };
        *reinterpret_cast<Counts*>(a[2]) = Counts{};  // nothing of it in memory
        return 0;
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count)
{
    static auto const real = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    if (held(in, "ORVESSA_HOLD_READS")) wait_for_release();
    return real(out, in, offset, count);
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t count)
{
    static auto const real = next<ssize_t (*)(int, int, off64_t*, size_t)>("sendfile64");
    if (held(in, "ORVESSA_HOLD_READS")) wait_for_release();
    return real(out, in, offset, count);
}

}  // extern "C"
