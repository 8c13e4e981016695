// Shared pieces of the reliability tests: how long to run, the server's vital signs read from
// /proc, recognisable file contents, and a plain blocking download that a test can pace,
// stop or cut.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace orvessa::testing {

// The length of the timed parts: ORVESSA_RELIABILITY_SECONDS, or a few seconds for the test
// command (scripts/reliability.sh passes longer runs).
std::chrono::seconds run_seconds(int short_default = 3);
// An integer setting from the environment, or `fallback`.
long setting(char const* name, long fallback);

// Raises this process's soft descriptor limit to its hard limit (children inherit it); the
// new soft limit.
unsigned long raise_descriptor_limit();

// A process's open descriptors, CPU time (user + system), resident and peak resident memory.
std::size_t descriptors_of(pid_t pid);
// The count once it has stopped changing (connections of earlier requests closed).
std::size_t settled_descriptors_of(pid_t pid);
double cpu_seconds_of(pid_t pid);
long resident_kib_of(pid_t pid);

// Bytes whose value depends on their offset, so that a misplaced byte is seen.
char pattern_at(std::uint64_t offset) noexcept;
std::string pattern_bytes(std::uint64_t size, std::uint64_t start = 0);

// A line the long-run script collects into the figures of docs/reliability.md.
void figure(std::string_view name, std::string const& value);

// One GET on its own connection, read by the test at its own pace. The body is checked
// against the pattern from `pattern_start` as it arrives, never kept.
class Download {
public:
    Download(std::uint16_t port, std::string const& target, std::string const& extra_headers = {},
             int receive_buffer = 0, std::uint64_t pattern_start = 0);
    ~Download();
    Download(Download const&) = delete;
    Download& operator=(Download const&) = delete;

    unsigned status() const noexcept { return status_; }
    std::uint64_t length() const noexcept { return length_; }      // the promised content-length
    std::uint64_t received() const noexcept { return received_; }  // body bytes read so far
    bool intact() const noexcept { return intact_; }
    bool ended_by_server() const noexcept { return ended_; }  // the server closed the connection
    std::string const& head() const noexcept { return head_; }

    // Reads up to `limit` body bytes; 0 once the body is complete or the server closed.
    std::size_t read(std::size_t limit = 1 << 16);
    // Reads until the body is complete or the server closes, sleeping `pause` between reads.
    void read_to_end(std::chrono::milliseconds pause = std::chrono::milliseconds(0));
    // Closes without reading on; with `reset` the close sends a TCP reset.
    void abandon(bool reset);

private:
    int fd_ = -1;
    unsigned status_ = 0;
    std::uint64_t length_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t pattern_start_ = 0;
    bool intact_ = true;
    bool ended_ = false;
    std::string head_;
    std::string pending_;  // body bytes that arrived with the header
};

}  // namespace orvessa::testing
