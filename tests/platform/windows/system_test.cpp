// The Windows error texts and the random source.
#include "platform/random.hpp"
#include "platform/windows/system_error.hpp"

#include <gtest/gtest.h>

#include <array>

#include <windows.h>

namespace orvessa::platform {
namespace {

// Three system codes and windows::stopped_on_symlink are held to the same rule. The message must
// be non-empty and must not end in a period, line break or space.
TEST(WindowsErrors, MessagesAreTheSystemsSentenceWithoutItsPeriodAndLineBreak)
{
    DWORD const codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DIRECTORY, windows::stopped_on_symlink};
    for (DWORD const code : codes) {
        std::string const text = windows::windows_error(code).message();
        EXPECT_FALSE(text.empty()) << code;
        // On failure, the code and the text it produced are both printed, so a bad ending can be
        // seen.
        EXPECT_FALSE(text.ends_with('.') || text.ends_with('\n') || text.ends_with('\r') || text.ends_with(' '))
            << code << ": " << text;
    }
    // A code with no system text falls back to its decimal value: 0x2abcdef is 44813807.
    EXPECT_EQ(windows::windows_error(0x2abcdef).message(), "Windows error 44813807");
    EXPECT_EQ(windows::nt_error(static_cast<long>(0xC0000034)), windows::windows_error(ERROR_FILE_NOT_FOUND));
}

TEST(WindowsRandom, FillsEveryByteFromTheSystemSource)
{
    std::array<std::byte, 64> first{};
    std::array<std::byte, 64> second{};
    random_bytes(first);
    random_bytes(second);
    // Two 64-byte draws agree only by chance of 2^-512, so equality means the source repeated.
    EXPECT_NE(first, second);
    // Comparing with a zeroed array catches a fill that left the buffer untouched.
    EXPECT_NE(first, (std::array<std::byte, 64>{}));
}

}  // namespace
}  // namespace orvessa::platform
