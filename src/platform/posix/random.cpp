/*
 * Fills a buffer from the system's secure source: arc4random_buf on Apple systems, elsewhere
 * getrandom in a loop, since it may return fewer bytes than asked or be interrupted.
 */
#include "platform/random.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#if defined(__APPLE__)
#include <stdlib.h>
#else
#include <sys/random.h>
#endif

namespace orvessa::platform {

void random_bytes(std::span<std::byte> out)
{
#if defined(__APPLE__)
    arc4random_buf(out.data(), out.size());
#else
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t const n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("getrandom");
            std::abort();
        }
        filled += static_cast<std::size_t>(n);
    }
#endif
}

}  // namespace orvessa::platform
