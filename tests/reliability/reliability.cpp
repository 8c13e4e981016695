#include "reliability/reliability.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace orvessa::testing {

long setting(char const* name, long fallback)
{
    char const* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atol(value) : fallback;
}

std::chrono::seconds run_seconds(int short_default)
{
    return std::chrono::seconds(setting("ORVESSA_RELIABILITY_SECONDS", short_default));
}

unsigned long raise_descriptor_limit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<unsigned long>(limit.rlim_cur);
}

std::size_t descriptors_of(pid_t pid)
{
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

std::size_t settled_descriptors_of(pid_t pid)
{
    std::size_t count = descriptors_of(pid);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int same = 0; same < 4 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::size_t const now = descriptors_of(pid);
        same = now == count ? same + 1 : 0;
        count = now;
    }
    return count;
}

double cpu_seconds_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks; the fields after it are counted from its ")".
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long resident_kib_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

char pattern_at(std::uint64_t offset) noexcept { return static_cast<char>((offset * 31 + offset / 251) & 0xff); }

std::string pattern_bytes(std::uint64_t size, std::uint64_t start)
{
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = pattern_at(start + i);
    return bytes;
}

void figure(std::string_view name, std::string const& value)
{
    std::cout << "[figure] " << name << ": " << value << std::endl;
}

Download::Download(std::uint16_t port, std::string const& target, std::string const& extra_headers, int receive_buffer,
                   std::uint64_t pattern_start)
    : pattern_start_(pattern_start)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval timeout{30, 0};  // a test never hangs on a silent server
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("connect failed");
    }
    std::string const request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra_headers + "\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("send failed");
    }
    char buffer[4096];
    while (head_.find("\r\n\r\n") == std::string::npos) {
        ssize_t const n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) throw std::runtime_error("no response header");
        head_.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t const end = head_.find("\r\n\r\n") + 4;
    pending_ = head_.substr(end);
    head_.resize(end);
    status_ = static_cast<unsigned>(std::stoi(head_.substr(9, 3)));
    for (std::string name : {"content-length: ", "Content-Length: "}) {
        if (auto const at = head_.find(name); at != std::string::npos)
            length_ = std::stoull(head_.substr(at + name.size()));
    }
}

Download::~Download()
{
    if (fd_ >= 0) ::close(fd_);
}

std::size_t Download::read(std::size_t limit)
{
    if (ended_ || fd_ < 0 || received_ >= length_) return 0;
    std::string chunk;
    if (!pending_.empty()) {
        chunk = std::move(pending_);
        pending_.clear();
    } else {
        chunk.resize(std::min<std::uint64_t>(limit, length_ - received_));
        ssize_t const n = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
            ended_ = true;
            return 0;
        }
        chunk.resize(static_cast<std::size_t>(n));
    }
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (chunk[i] != pattern_at(pattern_start_ + received_ + i)) intact_ = false;
    }
    received_ += chunk.size();
    return chunk.size();
}

void Download::read_to_end(std::chrono::milliseconds pause)
{
    while (read() > 0) {
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    // Past the whole body, a server that cut the stream is seen by the end of the stream.
    if (received_ < length_ && !ended_) ended_ = true;
}

void Download::abandon(bool reset)
{
    if (fd_ < 0) return;
    if (reset) {
        linger hard{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(fd_);
    fd_ = -1;
}

}  // namespace orvessa::testing
