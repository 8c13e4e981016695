// Systems other than Linux and Windows have no way wired in yet to name the owner of a
// loopback peer: the check reports itself unavailable and every verdict is unknown.
#include "platform/peer.hpp"

namespace orvessa::platform {

struct PeerCheck::State {
    std::string description = "peer users cannot be told apart on this system";
    std::string problem;
};

PeerCheck::PeerCheck(std::shared_ptr<State const> state) : state_(std::move(state)) {}

PeerCheck PeerCheck::create(NativeSocket, PeerSource) { return PeerCheck(std::make_shared<State const>()); }

bool PeerCheck::available() const noexcept { return false; }

std::string const& PeerCheck::description() const noexcept { return state_->description; }

std::string const& PeerCheck::problem() const noexcept { return state_->problem; }

PeerVerdict PeerCheck::check(NativeSocket) const { return PeerVerdict::unknown; }

}  // namespace orvessa::platform
