/*
 * Fills a caller's span from the system's preferred random generator and aborts the process on any
 * failure, so a caller never gets back bytes that were left unfilled.
 */
#include "platform/random.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <windows.h>
#include <bcrypt.h>

namespace orvessa::platform {

void random_bytes(std::span<std::byte> out)
{
    while (!out.empty()) {
        // At most 1 << 20 bytes go to each call, so a 3 MiB span takes three calls.
        auto const count = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 20));
        NTSTATUS const status =
            ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), count, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            std::fprintf(stderr, "BCryptGenRandom failed: 0x%08lx\n", static_cast<unsigned long>(status));
            std::abort();
        }
        out = out.subspan(count);
    }
}

}  // namespace orvessa::platform
