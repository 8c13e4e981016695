// Process-wide set-up and the default browser.
#pragma once

#include <functional>
#include <string>

namespace orvessa::platform {

// Settings the server needs before its first socket: a peer that closes early must show up
// as a write error, not end the process.
void prepare_process();

// Asks the system to open `url` in the user's default browser, without waiting for it.
// `on_failure` is called, possibly from another thread, with the launcher's error text when
// the launcher cannot be started or reports a failure.
void open_browser(std::string const& url, std::function<void(std::string const&)> on_failure);

}  // namespace orvessa::platform
