// The owner of a loopback peer on Windows: the TCP table names the process that owns the
// peer's end of the connection, and that process's token names its user.
#include "platform/peer.hpp"

#include "platform/handle.hpp"
#include "platform/peer_endpoint.hpp"
#include "platform/windows/peer_owner.hpp"
#include "platform/windows/system_error.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

namespace orvessa::platform {

struct PeerCheck::State {
    bool available = false;
    std::vector<unsigned char> user;  // the SID of this process's user
    std::string description;
    std::string problem;
};

namespace {

using Endpoint = PeerEndpoint;
using Connection = PeerConnection;

// The table gives ports as the 16 bits of the wire, in the low half of a DWORD.
std::uint16_t table_port(DWORD port) { return ntohs(static_cast<u_short>(port)); }

// What the table said of the peer's end: its owning process, nothing alive (`gone`), or a
// row without a process (`unnamed`: Wine's table, whose sockets all live in its server).
struct Row {
    enum Answer { owner, gone, unnamed, failed } answer;
    DWORD pid = 0;
    DWORD error = 0;
};

// nullopt for another connection's row. Only an established end has its creator for owner:
// once closed, the row keeps the process id of a socket nobody holds (and a half-closed peer
// cannot be told from a closed one).
std::optional<Row> judge(Connection const& connection, Endpoint const& local, Endpoint const& remote, DWORD state,
                         DWORD pid)
{
    if (local != connection.peer || remote != connection.ours) return std::nullopt;
    if (state != MIB_TCP_STATE_ESTAB) return Row{Row::gone};
    if (pid == 0) return Row{Row::unnamed};
    return Row{Row::owner, pid};
}

// The whole table of one address family, in a buffer kept per thread: it is read on every
// check, from several network threads at once.
DWORD read_table(ULONG family, std::vector<DWORD>& buffer, TCP_TABLE_CLASS rows = TCP_TABLE_OWNER_PID_CONNECTIONS)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto size = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
        DWORD const result =
            ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family, rows, 0);
        if (result != ERROR_INSUFFICIENT_BUFFER) return result;
        // Connections come and go between the two calls; leave room for some more.
        buffer.resize(size / sizeof(DWORD) + 256);
    }
    return ERROR_INSUFFICIENT_BUFFER;
}

Row find_in_table(ULONG family, Connection const& connection)
{
    thread_local std::vector<DWORD> buffer(4096);
    if (DWORD const error = read_table(family, buffer); error != NO_ERROR) return {Row::failed, 0, error};
    if (family == AF_INET) {
        auto const* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID const*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            MIB_TCPROW_OWNER_PID const& row = table->table[i];
            Endpoint const local = make_peer_endpoint(false, reinterpret_cast<unsigned char const*>(&row.dwLocalAddr),
                                                      table_port(row.dwLocalPort));
            Endpoint const remote = make_peer_endpoint(false, reinterpret_cast<unsigned char const*>(&row.dwRemoteAddr),
                                                       table_port(row.dwRemotePort));
            if (auto const found = judge(connection, local, remote, row.dwState, row.dwOwningPid)) return *found;
        }
    } else {
        auto const* table = reinterpret_cast<MIB_TCP6TABLE_OWNER_PID const*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            MIB_TCP6ROW_OWNER_PID const& row = table->table[i];
            Endpoint const local = make_peer_endpoint(true, row.ucLocalAddr, table_port(row.dwLocalPort));
            Endpoint const remote = make_peer_endpoint(true, row.ucRemoteAddr, table_port(row.dwRemotePort));
            if (auto const found = judge(connection, local, remote, row.dwState, row.dwOwningPid)) return *found;
        }
    }
    return {Row::gone};
}

Row find_peer_once(Connection const& connection)
{
    // A dual-stack socket that carries IPv4 is listed in the IPv4 table, so an IPv4 peer is
    // looked for there first, then among IPv6 sockets with mapped addresses.
    if (connection.peer.ipv6) return find_in_table(AF_INET6, connection);
    Row const found = find_in_table(AF_INET, connection);
    if (found.answer != Row::gone) return found;
    return find_in_table(AF_INET6, connection);
}

// A table that could not be read is read again at once: a passing failure then costs a few
// microseconds, not the connection, which a browser does not always retry.
constexpr int lookup_attempts = 3;

Row find_peer(Connection const& connection)
{
    Row found{Row::failed};
    for (int attempt = 0; attempt < lookup_attempts && found.answer == Row::failed; ++attempt)
        found = find_peer_once(connection);
    return found;
}

// The owning process of the listening socket at `local`, as the table of listeners has it.
Row find_listener(Endpoint const& local)
{
    thread_local std::vector<DWORD> buffer(4096);
    Row found{Row::failed};
    for (int attempt = 0; attempt < lookup_attempts && found.answer == Row::failed; ++attempt) {
        if (DWORD const error = read_table(local.ipv6 ? AF_INET6 : AF_INET, buffer, TCP_TABLE_OWNER_PID_LISTENER);
            error != NO_ERROR) {
            found = {Row::failed, 0, error};
            continue;
        }
        found = {Row::gone};
        if (!local.ipv6) {
            auto const* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID const*>(buffer.data());
            for (DWORD i = 0; i < table->dwNumEntries; ++i) {
                MIB_TCPROW_OWNER_PID const& row = table->table[i];
                Endpoint const at = make_peer_endpoint(false, reinterpret_cast<unsigned char const*>(&row.dwLocalAddr),
                                                       table_port(row.dwLocalPort));
                if (at == local && row.dwState == MIB_TCP_STATE_LISTEN)
                    found = row.dwOwningPid == 0 ? Row{Row::unnamed} : Row{Row::owner, row.dwOwningPid};
            }
        } else {
            auto const* table = reinterpret_cast<MIB_TCP6TABLE_OWNER_PID const*>(buffer.data());
            for (DWORD i = 0; i < table->dwNumEntries; ++i) {
                MIB_TCP6ROW_OWNER_PID const& row = table->table[i];
                Endpoint const at = make_peer_endpoint(true, row.ucLocalAddr, table_port(row.dwLocalPort));
                if (at == local && row.dwState == MIB_TCP_STATE_LISTEN)
                    found = row.dwOwningPid == 0 ? Row{Row::unnamed} : Row{Row::owner, row.dwOwningPid};
            }
        }
    }
    return found;
}

std::uint64_t as_number(FILETIME const& time) { return std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime; }

// The connection's ends, or the verdict when the socket alone settles it.
std::variant<Connection, PeerVerdict> ends_of(SOCKET socket)
{
    int type = 0;
    int type_size = sizeof type;
    if (::getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &type_size) != 0 ||
        type != SOCK_STREAM)
        return PeerVerdict::unknown;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    int local_size = sizeof local;
    int peer_size = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) return PeerVerdict::unknown;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
        // The peer reset the connection: its socket is gone.
        return ::WSAGetLastError() == WSAENOTCONN ? PeerVerdict::refused : PeerVerdict::unknown;
    Connection connection;
    if (!endpoint_of(local, connection.ours) || !endpoint_of(peer, connection.peer)) return PeerVerdict::unknown;
    return connection;
}

PeerVerdict check_socket(SOCKET socket, std::vector<unsigned char> const& own_user)
{
    auto const ends = ends_of(socket);
    if (auto const* settled = std::get_if<PeerVerdict>(&ends)) return *settled;
    // The precise clock: a process's start time is never later than it, whichever clock the
    // system stamped the start with.
    FILETIME asked_at;
    ::GetSystemTimePreciseAsFileTime(&asked_at);
    Row const found = find_peer(std::get<Connection>(ends));
    switch (found.answer) {
    case Row::owner:
        return windows::owner_verdict(found.pid, own_user, as_number(asked_at));
    case Row::gone:
        return PeerVerdict::refused;
    case Row::unnamed:
    case Row::failed:
        break;
    }
    return PeerVerdict::unknown;
}

// Whether the table names this process as the owner of its listener, the socket at `local`.
// nullopt when it does; otherwise why not, and whether the table names no owner at all.
struct Unconfirmed {
    std::string reason;
    bool no_owners = false;  // the table names no process for any socket: Wine's, for one
};

std::optional<Unconfirmed> confirm(SOCKET listener)
{
    sockaddr_storage address{};
    int size = sizeof address;
    Endpoint local;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 || !endpoint_of(address, local))
        return Unconfirmed{"the listener's address: " +
                           windows::windows_error(static_cast<unsigned long>(::WSAGetLastError())).message()};
    Row const found = find_listener(local);
    switch (found.answer) {
    case Row::owner:
        if (found.pid == ::GetCurrentProcessId()) return std::nullopt;
        return Unconfirmed{"the TCP table names another process as the owner of this process's listener"};
    case Row::gone:
        return Unconfirmed{"the TCP table does not list this process's listener"};
    case Row::unnamed:
        return Unconfirmed{"the TCP table names no owning process of a socket", true};
    case Row::failed:
        break;
    }
    return Unconfirmed{"the TCP table: " + windows::windows_error(found.error).message()};
}

}  // namespace

namespace windows {

std::optional<std::vector<unsigned char>> process_user(void* process)
{
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &opened)) return std::nullopt;
    UniqueHandle const token(opened);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    PSID const sid = reinterpret_cast<TOKEN_USER const*>(buffer.data())->User.Sid;
    auto const* bytes = static_cast<unsigned char const*>(sid);
    return std::vector<unsigned char>(bytes, bytes + ::GetLengthSid(sid));
}

PeerVerdict owner_verdict(unsigned long pid, std::vector<unsigned char> const& user, std::uint64_t asked_at)
{
    if (pid == ::GetCurrentProcessId()) return PeerVerdict::trusted;
    // Windows grants this access to a process's own user (and to administrators); a process
    // that cannot be opened for it is another user's, or has ended, which closed its sockets.
    UniqueHandle const process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return PeerVerdict::refused;
    // Held open, the process keeps its id. One started after the table was read only took the
    // id of the socket's creator, which has ended.
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME in_user;
    if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &in_user)) return PeerVerdict::unknown;
    if (as_number(created) > asked_at) return PeerVerdict::refused;
    // An ended process can still be opened while anyone holds a handle to it; its sockets
    // closed with it, so a connection still open lives in a process the table does not name.
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(process.get(), &exit_code)) return PeerVerdict::unknown;
    if (exit_code != STILL_ACTIVE) return PeerVerdict::refused;
    // A token that cannot be read is another user's, as above.
    auto sid = process_user(process.get());
    if (!sid) return PeerVerdict::refused;
    if (::EqualSid(sid->data(), const_cast<unsigned char*>(user.data())) ||
        ::IsWellKnownSid(sid->data(), WinLocalSystemSid))
        return PeerVerdict::trusted;
    return PeerVerdict::refused;
}

}  // namespace windows

PeerCheck::PeerCheck(std::shared_ptr<State const> state) : state_(std::move(state)) {}

PeerCheck PeerCheck::create(NativeSocket listener, PeerSource)
{
    auto state = std::make_shared<State>();
    state->description = "peer users from the TCP table's owning processes";
    auto user = windows::process_user(::GetCurrentProcess());
    if (!user) {
        // Without its own user the server could trust no one: every connection is refused.
        state->available = true;
        state->problem = "this process's user: " + windows::last_windows_error().message();
        return PeerCheck(std::move(state));
    }
    state->user = std::move(*user);
    auto const unconfirmed = confirm(static_cast<SOCKET>(listener));
    if (unconfirmed && unconfirmed->no_owners) {
        state->description = "peer users cannot be told apart: " + unconfirmed->reason;
        return PeerCheck(std::move(state));
    }
    // Where the listener could not be confirmed, the check stays on and refuses whom it cannot name.
    state->available = true;
    if (unconfirmed) state->problem = unconfirmed->reason;
    return PeerCheck(std::move(state));
}

bool PeerCheck::available() const noexcept { return state_->available; }

std::string const& PeerCheck::description() const noexcept { return state_->description; }

std::string const& PeerCheck::problem() const noexcept { return state_->problem; }

PeerVerdict PeerCheck::check(NativeSocket socket) const
{
    if (!state_->available || state_->user.empty()) return PeerVerdict::unknown;
    return check_socket(static_cast<SOCKET>(socket), state_->user);
}

}  // namespace orvessa::platform
