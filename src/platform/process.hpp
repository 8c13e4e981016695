// Process-wide set-up and the default browser.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvessa::platform {

// The program's arguments as UTF-8 text, the program's name first. Windows gives `argv` in
// the ANSI code page, which cannot spell every name; there the system's UTF-16 command line
// is read instead.
std::vector<std::string> command_line(int argc, char** argv);

// Settings the server needs before its first socket: a peer that closes early must show up
// as a write error, not end the process.
void prepare_process();

// Raises the soft limit of open descriptors to the hard one and returns the limit now in
// force; 0 when the system sets no such limit.
std::uint64_t raise_descriptor_limit() noexcept;

// Asks the system to open `url` in the user's default browser, without waiting for it.
// `on_failure` is called, possibly from another thread, with the launcher's error text when
// the launcher cannot be started or reports a failure.
void open_browser(std::string const& url, std::function<void(std::string const&)> on_failure);

}  // namespace orvessa::platform
