// Who is at the other end of an accepted loopback connection: the server serves only its own
// user (and the superuser), and the system's connection table names the owner of the peer's
// socket. Linux asks the kernel's socket diagnostics, or reads /proc/net/tcp when those are
// missing; Windows reads the TCP table's owning process and that process's user.
#pragma once

#include "platform/socket.hpp"

#include <memory>
#include <string>

namespace orvessa::platform {

// trusted: the peer's socket belongs to this process's user or to the superuser (root;
// LocalSystem on Windows). refused: it belongs to another user, or to no one (the peer has
// closed or reset the connection, or is not on this computer). unknown: the system could not
// be asked (the handle is no TCP socket, or the lookup failed, again and again). Only a
// trusted peer is served.
enum class PeerVerdict { trusted, refused, unknown };

// Where the owner is looked up. `table` forces the slow path, the system's connection table
// (/proc/net/tcp and /proc/net/tcp6), for tests and the benchmark; Windows has only its table.
enum class PeerSource { automatic, table };

class PeerCheck {
public:
    // Chooses where owners are looked up by asking the system about `listener`, the server's
    // own listening socket: no port is opened and no connection made, so that nothing another
    // user does can make the choice fail. The fastest source that names the listener's owner is
    // kept. Where none does, lookups go on all the same, and problem() says why.
    static PeerCheck create(NativeSocket listener, PeerSource source = PeerSource::automatic);

    // False only on a system that has no way at all to name a peer's owner.
    bool available() const noexcept;
    // How peers are identified, or why they cannot be: one line for the start-up output.
    std::string const& description() const noexcept;
    // Why the listener's owner could not be named at start-up; empty when it was.
    std::string const& problem() const noexcept;

    // Safe to call from several threads at once. A lookup that fails is tried again at once, a
    // few times, before the verdict is unknown; unknown too when the check is not available.
    PeerVerdict check(NativeSocket socket) const;

private:
    struct State;
    explicit PeerCheck(std::shared_ptr<State const> state);
    std::shared_ptr<State const> state_;
};

}  // namespace orvessa::platform
