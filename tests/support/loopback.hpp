// Connections to a server on this machine that a test drives by hand: it sends exactly the
// bytes it means, reads at its own pace, and may leave half-way or with a reset. Plain system
// calls, and nothing allocated after the connection is made, so that a forked child of a test
// may use one too. Also the recognisable bytes of served files, and a download that checks
// them as they arrive.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::testing {

struct ConnectOptions {
    bool ipv6 = false;            // ::1 in place of 127.0.0.1
    int receive_buffer = 0;       // when set, a small window, as a slow reader has
    std::uint16_t from_port = 0;  // the client's own port, when it may not take an ephemeral one
};

class RawConnection {
public:
    // Throws std::runtime_error when no connection can be made.
    explicit RawConnection(std::uint16_t port, ConnectOptions const& options = {});
    // The same without an exception: nothing when no connection can be made.
    static std::optional<RawConnection> attempt(std::uint16_t port, ConnectOptions const& options = {}) noexcept;

    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&& other) noexcept;

    // Takes charge of a connected socket (the accepted end of one, say).
    static RawConnection adopt(int fd) noexcept { return RawConnection(fd); }

    int fd() const noexcept { return fd_; }

    // Sends all of `bytes`; false when the connection took fewer. Never raises SIGPIPE.
    bool send(std::string_view bytes) const noexcept;
    // Whether bytes, or the end of the stream, can be read within `wait`.
    bool readable(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const noexcept;
    // Whether the server has closed or reset the connection; nothing buffered is consumed.
    bool closed() const noexcept;
    // Reads up to `size` bytes, waiting at most `wait` for the first: how many, 0 once the
    // server has closed, -1 when nothing came in time or the connection failed.
    long receive(char* into, std::size_t size,
                 std::chrono::milliseconds wait = std::chrono::seconds(20)) const noexcept;
    // Everything until the server closes, or what came within `limit`.
    std::string receive_until_closed(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Ends both directions but keeps the descriptor: a read blocked on another thread returns.
    void shutdown() const noexcept;
    // Closes now; with `reset` the close sends a TCP reset.
    void close(bool reset = false) noexcept;

private:
    explicit RawConnection(int fd) noexcept : fd_(fd) {}
    static int connect_to(std::uint16_t port, ConnectOptions const& options) noexcept;

    int fd_ = -1;
};

// A listening socket on 127.0.0.1 at a port the system chose, for tests that need both ends
// of a connection in one process.
class LoopbackListener {
public:
    LoopbackListener();  // throws std::runtime_error when it cannot listen
    ~LoopbackListener();
    LoopbackListener(LoopbackListener const&) = delete;
    LoopbackListener& operator=(LoopbackListener const&) = delete;

    int fd() const noexcept { return fd_; }
    std::uint16_t port() const noexcept { return port_; }
    // The server's end of the next connection made to it.
    RawConnection accept() const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// "GET target HTTP/1.1" with the Host a browser on the printed URL sends, and `headers`
// (each line ending in "\r\n").
std::string get_request(std::uint16_t port, std::string_view target, std::string_view headers = {});

// Bytes whose value depends on their offset, so that a misplaced, lost or doubled byte is seen.
char pattern_at(std::uint64_t offset) noexcept;
std::string pattern_bytes(std::uint64_t size, std::uint64_t start = 0);

// One GET on its own connection, read by the test at its own pace. The body is checked
// against the pattern from `pattern_start` as it arrives, never kept, so that many large
// downloads fit in a test's memory.
class Download {
public:
    Download(std::uint16_t port, std::string const& target, std::string const& extra_headers = {},
             int receive_buffer = 0, std::uint64_t pattern_start = 0);

    unsigned status() const noexcept { return status_; }
    std::uint64_t length() const noexcept { return length_; }      // the promised content-length
    std::uint64_t received() const noexcept { return received_; }  // body bytes read so far
    bool intact() const noexcept { return intact_; }
    bool ended_by_server() const noexcept { return ended_; }  // the server closed the connection
    std::string const& head() const noexcept { return head_; }

    // Reads up to `limit` body bytes; 0 once the body is complete or the server closed (or
    // sent nothing for 30 s: a test never hangs on a silent server).
    std::size_t read(std::size_t limit = 1 << 16);
    // Reads until the body is complete or the server closes, sleeping `pause` between reads.
    void read_to_end(std::chrono::milliseconds pause = std::chrono::milliseconds(0));
    // Closes without reading on; with `reset` the close sends a TCP reset.
    void abandon(bool reset) { connection_.close(reset); }

private:
    RawConnection connection_;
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
