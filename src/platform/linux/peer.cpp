// The owner of a loopback peer on Linux: the kernel's socket diagnostics (NETLINK_SOCK_DIAG)
// looked up by the exact four-tuple of the peer's socket, or the rows of /proc/net/tcp and
// /proc/net/tcp6 when netlink is not there (some sandboxes filter it). Which of the two is
// used is settled by asking each about the server's own listening socket.
#include "platform/peer.hpp"

#include "platform/handle.hpp"
#include "platform/peer_endpoint.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvessa::platform {
namespace {

enum class SourceKind { netlink, table };
class DiagnosticsChannel;

}  // namespace

struct PeerCheck::State {
    SourceKind kind = SourceKind::table;
    std::shared_ptr<DiagnosticsChannel> channel;  // with netlink
    // The effective user at create(); the server does not change users after start-up.
    uid_t uid = 0;
    std::string description;
    std::string problem;
};

namespace {

using Descriptor = UniqueHandle;

using Endpoint = PeerEndpoint;
using Connection = PeerConnection;

// What a source said of the peer's socket. `gone`: no socket with the peer's four-tuple has
// an owner: it was closed (the kernel keeps a closed socket for a while, owned by no one;
// older kernels report root as its user), or the peer is not on this computer.
struct Lookup {
    enum Answer { owner, gone, failed } answer;
    uid_t uid = 0;
    int error = 0;
};

Lookup failure(int error) { return {Lookup::failed, 0, error}; }

// One socket as either source describes it.
struct Row {
    Endpoint local;
    Endpoint remote;
    unsigned state = 0;
    std::uint64_t inode = 0;
    uid_t uid = 0;
};

// What is looked up: the peer of an accepted connection, or the server's own listener (at
// start-up, to learn which source names owners). The judge of a row gives nullopt for another
// socket's row.
class Query {
public:
    static Query peer(Connection const& connection) { return Query(connection, {}, 0); }
    static Query listener(Endpoint const& local, std::uint64_t inode) { return Query({}, local, inode); }

    bool for_listener() const noexcept { return inode_ != 0; }
    Connection const& connection() const noexcept { return connection_; }
    Endpoint const& listener_end() const noexcept { return listener_; }

    std::optional<Lookup> judge(Row const& row) const
    {
        if (for_listener()) {
            // The listener itself, known by its inode; its owner is the server's user.
            if (row.inode != inode_ || row.local != listener_) return std::nullopt;
            return Lookup{Lookup::owner, row.uid};
        }
        // An exact diagnostics lookup falls back to a listening socket on the peer's port when
        // the peer's own socket is gone; only the exact four-tuple is the peer.
        if (row.local != connection_.peer || row.remote != connection_.ours) return std::nullopt;
        // A closed socket still in the table has no inode; its user is root's or its last owner's.
        if (row.inode == 0 || row.state == TCP_TIME_WAIT || row.state == TCP_LISTEN) return Lookup{Lookup::gone};
        return Lookup{Lookup::owner, row.uid};
    }

private:
    Query(Connection connection, Endpoint listener, std::uint64_t inode)
        : connection_(connection), listener_(listener), inode_(inode)
    {
    }
    Connection connection_;
    Endpoint listener_;
    std::uint64_t inode_;
};

// ---- Socket diagnostics --------------------------------------------------------------

// One diagnostics socket for the run, opened by create() and so counted among the process's
// descriptors from the start: check() runs on several network threads at once, and they take
// it in turn, as a query takes a few microseconds. The sequence number tells replies apart.
class DiagnosticsChannel {
public:
    DiagnosticsChannel() : socket_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    int descriptor() const noexcept { return socket_.get(); }
    std::uint32_t next_sequence() noexcept { return ++sequence_; }
    std::mutex& mutex() noexcept { return mutex_; }

private:
    Descriptor socket_;
    std::uint32_t sequence_ = 0;
    std::mutex mutex_;
};

void put_address(Endpoint const& end, __be32 (&out)[4]) { std::memcpy(out, end.address.data(), end.ipv6 ? 16 : 4); }

Lookup netlink_lookup(DiagnosticsChannel& channel, Query const& query)
{
    int const fd = channel.descriptor();
    if (fd < 0) return failure(EBADF);
    std::lock_guard const lock(channel.mutex());

    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    std::uint32_t const sequence = channel.next_sequence();
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = sequence;
    request.body.sdiag_protocol = IPPROTO_TCP;
    inet_diag_sockid& id = request.body.id;
    if (query.for_listener()) {
        // With no remote end given, the kernel's exact lookup finds the listener at the local one.
        Endpoint const& local = query.listener_end();
        request.body.sdiag_family = local.ipv6 ? AF_INET6 : AF_INET;
        request.body.idiag_states = 1U << TCP_LISTEN;
        id.idiag_sport = htons(local.port);
        put_address(local, id.idiag_src);
    } else {
        Connection const& connection = query.connection();
        // An IPv4 peer is asked for as IPv4: the kernel keeps dual-stack sockets that carry
        // IPv4 in the IPv4 table too.
        request.body.sdiag_family = connection.peer.ipv6 ? AF_INET6 : AF_INET;
        request.body.idiag_states = ~0U;
        id.idiag_sport = htons(connection.peer.port);
        id.idiag_dport = htons(connection.ours.port);
        put_address(connection.peer, id.idiag_src);
        put_address(connection.ours, id.idiag_dst);
        id.idiag_if = connection.scope;
    }
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr const*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) return failure(sent < 0 ? errno : EIO);

    // The kernel answers within sendto, so the reply is already queued: never wait for it.
    // Replies to an earlier query of this thread that was given up on are skipped.
    alignas(nlmsghdr) std::array<unsigned char, 8192> buffer;
    for (;;) {
        ssize_t const received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR) continue;
            return failure(errno == EAGAIN ? ETIMEDOUT : errno);
        }
        auto const size = static_cast<std::size_t>(received);
        for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
            nlmsghdr header;
            std::memcpy(&header, buffer.data() + at, sizeof header);
            if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at) break;
            unsigned char const* const payload = buffer.data() + at + NLMSG_HDRLEN;
            std::size_t const payload_size = header.nlmsg_len - NLMSG_HDRLEN;
            at += NLMSG_ALIGN(header.nlmsg_len);
            if (header.nlmsg_seq != sequence) continue;
            if (header.nlmsg_type == NLMSG_ERROR) {
                nlmsgerr error{};
                if (payload_size >= sizeof error) std::memcpy(&error, payload, sizeof error);
                // ENOENT: no socket has the peer's four-tuple any more.
                return error.error == -ENOENT ? Lookup{Lookup::gone} : failure(error.error < 0 ? -error.error : EIO);
            }
            if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || payload_size < sizeof(inet_diag_msg)) return failure(EIO);
            inet_diag_msg message;
            std::memcpy(&message, payload, sizeof message);
            auto const& found = message.id;
            bool const ipv6 = message.idiag_family == AF_INET6;
            Row row;
            row.local = make_peer_endpoint(ipv6, reinterpret_cast<unsigned char const*>(found.idiag_src),
                                           ntohs(found.idiag_sport));
            row.remote = make_peer_endpoint(ipv6, reinterpret_cast<unsigned char const*>(found.idiag_dst),
                                            ntohs(found.idiag_dport));
            row.state = message.idiag_state;
            row.inode = message.idiag_inode;
            row.uid = message.idiag_uid;
            return query.judge(row).value_or(Lookup{Lookup::gone});
        }
    }
}

// ---- /proc/net/tcp -------------------------------------------------------------------

unsigned hex_digit(char c) noexcept
{
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return 16;
}

bool parse_hex(std::string_view text, std::uint32_t& out) noexcept
{
    if (text.empty() || text.size() > 8) return false;
    std::uint32_t value = 0;
    for (char const c : text) {
        unsigned const digit = hex_digit(c);
        if (digit > 15) return false;
        value = value << 4 | digit;
    }
    out = value;
    return true;
}

bool parse_decimal(std::string_view text, std::uint64_t& out) noexcept
{
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t value = 0;
    for (char const c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    out = value;
    return true;
}

// "0100007F:1F90": the kernel prints each 32-bit word of the address as it lies in memory,
// read as a number of this machine, and the port in host order.
bool parse_endpoint(std::string_view text, Endpoint& out) noexcept
{
    auto const colon = text.find(':');
    if (colon != 8 && colon != 32) return false;
    std::array<unsigned char, 16> bytes{};
    for (std::size_t word = 0; word * 8 < colon; ++word) {
        std::uint32_t value;
        if (!parse_hex(text.substr(word * 8, 8), value)) return false;
        std::memcpy(bytes.data() + word * 4, &value, 4);
    }
    std::uint32_t port;
    if (!parse_hex(text.substr(colon + 1), port) || port > 0xffff) return false;
    out = make_peer_endpoint(colon == 32, bytes.data(), static_cast<std::uint16_t>(port));
    return true;
}

// A row: "sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...". nullopt for
// another socket's row, the header line and anything unreadable.
std::optional<Lookup> judge_table_row(Query const& query, std::string_view line)
{
    std::array<std::string_view, 10> fields;
    std::size_t count = 0;
    for (std::size_t at = 0; count < fields.size();) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        std::size_t const end = std::min(line.find(' ', at), line.size());
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    if (count < fields.size()) return std::nullopt;
    Row row;
    std::uint32_t state;
    std::uint64_t uid;
    if (!parse_endpoint(fields[1], row.local) || !parse_endpoint(fields[2], row.remote) ||
        !parse_hex(fields[3], state) || !parse_decimal(fields[7], uid) || !parse_decimal(fields[9], row.inode))
        return std::nullopt;
    row.state = state;
    row.uid = static_cast<uid_t>(uid);
    return query.judge(row);
}

// Reads the table a block at a time and stops at the row asked for. A system without IPv6 has
// no tcp6 table, which then holds no peer.
Lookup scan_table(char const* path, Query const& query, bool may_be_missing)
{
    Descriptor const file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file) return errno == ENOENT && may_be_missing ? Lookup{Lookup::gone} : failure(errno);
    std::array<char, 16384> buffer;
    std::size_t kept = 0;  // the start of a line not yet complete
    for (;;) {
        ssize_t const n = ::read(file.get(), buffer.data() + kept, buffer.size() - kept);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        if (n == 0) return {Lookup::gone};
        std::string_view const text(buffer.data(), kept + static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
            if (auto const row = judge_table_row(query, text.substr(start, end - start))) return *row;
        }
        kept = text.size() - start;
        if (kept == buffer.size()) return failure(EOVERFLOW);
        std::memmove(buffer.data(), buffer.data() + start, kept);
    }
}

Lookup table_lookup(Query const& query)
{
    // An IPv4 end may also be a dual-stack IPv6 socket's, listed in tcp6 with a mapped address.
    bool const ipv6 = query.for_listener() ? query.listener_end().ipv6 : query.connection().peer.ipv6;
    if (ipv6) return scan_table("/proc/net/tcp6", query, false);
    Lookup const found = scan_table("/proc/net/tcp", query, false);
    if (found.answer != Lookup::gone) return found;
    return scan_table("/proc/net/tcp6", query, true);
}

// A lookup that fails (a reply lost to a full buffer, a table that could not be read) is
// tried again at once: a passing failure then costs a few microseconds, not the connection,
// which a browser does not always retry.
constexpr int lookup_attempts = 3;

Lookup lookup(DiagnosticsChannel* channel, SourceKind kind, Query const& query)
{
    Lookup found{Lookup::failed};
    for (int attempt = 0; attempt < lookup_attempts && found.answer == Lookup::failed; ++attempt)
        found = kind == SourceKind::netlink ? netlink_lookup(*channel, query) : table_lookup(query);
    return found;
}

// The connection's ends, or the verdict when the socket alone settles it.
std::variant<Connection, PeerVerdict> ends_of(int socket)
{
    int protocol = 0;
    socklen_t protocol_size = sizeof protocol;
    if (::getsockopt(socket, SOL_SOCKET, SO_PROTOCOL, &protocol, &protocol_size) != 0 || protocol != IPPROTO_TCP)
        return PeerVerdict::unknown;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) return PeerVerdict::unknown;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
        // ENOTCONN: the peer reset the connection, and its socket is gone.
        return errno == ENOTCONN ? PeerVerdict::refused : PeerVerdict::unknown;
    Connection connection;
    if (!endpoint_of(local, connection.ours, &connection.scope) ||
        !endpoint_of(peer, connection.peer, &connection.scope))
        return PeerVerdict::unknown;
    return connection;
}

PeerVerdict verdict(Lookup const& found, uid_t own_uid)
{
    switch (found.answer) {
    case Lookup::owner:
        return found.uid == own_uid || found.uid == 0 ? PeerVerdict::trusted : PeerVerdict::refused;
    case Lookup::gone:
        return PeerVerdict::refused;
    case Lookup::failed:
        break;
    }
    return PeerVerdict::unknown;
}

// The listening socket's local end and inode, which the sources list it by.
std::variant<Query, std::string> listener_query(int listener)
{
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return std::string("the listener's address: ") + std::strerror(errno);
    Endpoint end;
    std::uint32_t scope = 0;
    if (!endpoint_of(local, end, &scope)) return std::string("the listener is no TCP socket");
    struct stat st;
    if (::fstat(listener, &st) != 0) return std::string("the listener: ") + std::strerror(errno);
    return Query::listener(end, static_cast<std::uint64_t>(st.st_ino));
}

// Whether `kind` names this process's user as the owner of its listener; the reason when it
// does not.
std::string confirm(DiagnosticsChannel* channel, SourceKind kind, Query const& listener, uid_t own_uid)
{
    Lookup const found = lookup(channel, kind, listener);
    if (found.answer == Lookup::failed) return std::strerror(found.error);
    if (found.answer != Lookup::owner) return "the listener is not listed";
    // Its own user exactly: a source that shows every socket as root's would pass for root.
    if (found.uid != own_uid) return "the listener's owner is not this user";
    return {};
}

}  // namespace

PeerCheck::PeerCheck(std::shared_ptr<State const> state) : state_(std::move(state)) {}

PeerCheck PeerCheck::create(NativeSocket listener, PeerSource source)
{
    auto state = std::make_shared<State>();
    state->uid = ::geteuid();
    auto const query = listener_query(listener);
    std::string netlink_problem;
    std::string table_problem;
    if (source == PeerSource::automatic) state->channel = std::make_shared<DiagnosticsChannel>();
    if (auto const* listed = std::get_if<Query>(&query)) {
        if (state->channel) netlink_problem = confirm(state->channel.get(), SourceKind::netlink, *listed, state->uid);
        if (!state->channel || !netlink_problem.empty())
            table_problem = confirm(nullptr, SourceKind::table, *listed, state->uid);
    }
    if (std::holds_alternative<Query>(query) && state->channel && netlink_problem.empty()) {
        state->kind = SourceKind::netlink;
        state->description = "peer users from the kernel's socket diagnostics (netlink)";
        return PeerCheck(std::move(state));
    }
    if (std::holds_alternative<Query>(query) && table_problem.empty()) {
        state->channel.reset();
        state->kind = SourceKind::table;
        state->description = "peer users from /proc/net/tcp";
        if (!netlink_problem.empty()) state->description += " (socket diagnostics: " + netlink_problem + ")";
        return PeerCheck(std::move(state));
    }
    // Neither named the listener's owner. The check stays: a connection whose owner cannot be
    // named is refused, never let in. The diagnostics go on where their socket could be made.
    if (state->channel && state->channel->descriptor() >= 0) {
        state->kind = SourceKind::netlink;
        state->description = "peer users from the kernel's socket diagnostics (netlink)";
    } else {
        state->channel.reset();
        state->kind = SourceKind::table;
        state->description = "peer users from /proc/net/tcp";
    }
    if (auto const* problem = std::get_if<std::string>(&query)) {
        state->problem = *problem;
    } else {
        if (source == PeerSource::automatic) state->problem = "socket diagnostics: " + netlink_problem + "; ";
        state->problem += "/proc/net/tcp: " + table_problem;
    }
    return PeerCheck(std::move(state));
}

bool PeerCheck::available() const noexcept { return true; }

std::string const& PeerCheck::description() const noexcept { return state_->description; }

std::string const& PeerCheck::problem() const noexcept { return state_->problem; }

PeerVerdict PeerCheck::check(NativeSocket socket) const
{
    auto const ends = ends_of(socket);
    if (auto const* settled = std::get_if<PeerVerdict>(&ends)) return *settled;
    return verdict(lookup(state_->channel.get(), state_->kind, Query::peer(std::get<Connection>(ends))), state_->uid);
}

}  // namespace orvessa::platform
