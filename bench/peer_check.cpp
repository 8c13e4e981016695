// What the peer check costs per accepted connection, with a number of other loopback
// connections open: the kernel's socket diagnostics against the /proc/net/tcp fallback, and
// beside them what a loopback connection costs to make and accept at all. A raw diagnostics
// query on a socket kept open and on one opened for the query shows what keeping one socket
// saves. Run by bench/peer_check.sh.
#include "platform/peer.hpp"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using orvessa::platform::PeerCheck;
using orvessa::platform::PeerSource;
using orvessa::platform::PeerVerdict;

int checked(int result, char const* what)
{
    if (result < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    return result;
}

// Closed with a reset, so that no closed connection lingers in the table for the next
// benchmark to scan, nor holds a port.
void close_at_once(int fd)
{
    linger const abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

class Listener {
public:
    Listener()
    {
        fd_ = checked(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address_;
        checked(::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_), "bind");
        checked(::listen(fd_, 4096), "listen");
        checked(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &size), "getsockname");
    }
    ~Listener() { ::close(fd_); }
    Listener(Listener const&) = delete;
    Listener& operator=(Listener const&) = delete;

    int descriptor() const noexcept { return fd_; }

    // A connection to this listener: the client's end and the accepted end.
    std::pair<int, int> connect_pair() const
    {
        int const client = checked(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
        checked(::connect(client, reinterpret_cast<sockaddr const*>(&address_), sizeof address_), "connect");
        return {client, checked(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC), "accept")};
    }

private:
    int fd_;
    sockaddr_in address_{};
};

// `count` other loopback connections, open for the whole of a benchmark, and a set of
// connections to check: the scan of /proc/net/tcp stops at the peer's row, so checks cycle
// through connections whose rows lie at many places in the table.
class Connections {
public:
    explicit Connections(std::size_t others)
    {
        for (std::size_t i = 0; i < others; ++i) add(others_);
        for (int i = 0; i < 64; ++i) add(measured_);
    }
    ~Connections()
    {
        for (int fd : others_) close_at_once(fd);
        for (int fd : measured_) close_at_once(fd);
    }
    Connections(Connections const&) = delete;
    Connections& operator=(Connections const&) = delete;

    // The accepted end of the next connection to check.
    int next_accepted() noexcept
    {
        next_ = (next_ + 2) % measured_.size();
        return measured_[next_ + 1];
    }
    Listener const& listener() const noexcept { return listener_; }

private:
    void add(std::vector<int>& into)
    {
        auto const [client, accepted] = listener_.connect_pair();
        into.push_back(client);
        into.push_back(accepted);
    }

    Listener listener_;
    std::vector<int> others_;
    std::vector<int> measured_;
    std::size_t next_ = 0;
};

std::size_t table_rows()
{
    std::size_t rows = 0;
    for (char const* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(path);
        std::string line;
        std::getline(table, line);  // the header
        while (std::getline(table, line)) ++rows;
    }
    return rows;
}

void check_peers(benchmark::State& state, PeerSource source)
{
    Connections connections(static_cast<std::size_t>(state.range(0)));
    PeerCheck const check = PeerCheck::create(connections.listener().descriptor(), source);
    if (!check.problem().empty()) {
        state.SkipWithError(check.problem().c_str());
        return;
    }
    for (auto _ : state) {
        PeerVerdict const verdict = check.check(connections.next_accepted());
        if (verdict != PeerVerdict::trusted) {
            state.SkipWithError("a connection of this process was not trusted");
            break;
        }
    }
    state.counters["table_rows"] = static_cast<double>(table_rows());
}

void BM_CheckNetlink(benchmark::State& state) { check_peers(state, PeerSource::automatic); }
void BM_CheckProcTable(benchmark::State& state) { check_peers(state, PeerSource::table); }

// The reference: one loopback connection made, accepted and closed at both ends.
void BM_ConnectAcceptClose(benchmark::State& state)
{
    Connections connections(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto const [client, accepted] = connections.listener().connect_pair();
        close_at_once(client);
        close_at_once(accepted);
    }
}

// A bare diagnostics query for the peer of `accepted`, on `fd`.
void query(int fd, int accepted)
{
    sockaddr_in ours{};
    sockaddr_in peer{};
    socklen_t size = sizeof ours;
    ::getsockname(accepted, reinterpret_cast<sockaddr*>(&ours), &size);
    size = sizeof peer;
    ::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &size);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.id.idiag_sport = peer.sin_port;
    request.body.id.idiag_dport = ours.sin_port;
    request.body.id.idiag_src[0] = peer.sin_addr.s_addr;
    request.body.id.idiag_dst[0] = ours.sin_addr.s_addr;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    checked(static_cast<int>(
                ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)),
            "sendto");
    char reply[8192];
    checked(static_cast<int>(::recv(fd, reply, sizeof reply, 0)), "recv");
}

void BM_RawQueryKeptSocket(benchmark::State& state)
{
    Connections connections(static_cast<std::size_t>(state.range(0)));
    int const fd = checked(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG), "socket");
    for (auto _ : state) query(fd, connections.next_accepted());
    ::close(fd);
}

void BM_RawQuerySocketPerCall(benchmark::State& state)
{
    Connections connections(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        int const fd = checked(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG), "socket");
        query(fd, connections.next_accepted());
        ::close(fd);
    }
}

BENCHMARK(BM_CheckNetlink)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckProcTable)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectAcceptClose)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawQueryKeptSocket)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawQuerySocketPerCall)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // 1,000 other connections take 2,000 descriptors, more than the usual soft limit.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
