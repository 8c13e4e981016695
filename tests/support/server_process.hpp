// Starts the real executable for a test and stops it again.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvessa::testing {

// The server under test is the executable of this build. ORVESSA_EXECUTABLE names another
// program to start instead; with ORVESSA_UNDER_WINE=1 that program is the Windows build run
// by Wine, so folders go to it by their Windows paths (Wine's Z: is the host's "/"), its
// console lines end in CR LF, and tests that rest on facts only POSIX systems have skip.
bool under_wine();
// A host folder's path as the server spells it.
std::string server_path(std::filesystem::path const& path);
// A relative item name ("a/b.jpg") as the server writes it.
std::string server_name(std::string_view relative);
// The program the tests start (see above).
std::string server_executable();

struct ServerOptions {
    std::vector<std::string> arguments = {"--port", "0"};
    std::filesystem::path working_directory = std::filesystem::current_path();
    std::map<std::string, std::string> environment;  // added to, or replacing, the test's own
    std::optional<std::string> run_as_user;          // drop to this user first (tests run as root)
    std::optional<unsigned long> descriptor_limit;  // the server's RLIMIT_NOFILE, soft and hard, as `ulimit -n` sets it
};

class ServerProcess {
public:
    // Starts the server and waits for its banner. Throws when no banner comes.
    explicit ServerProcess(ServerOptions options = {});
    ~ServerProcess();
    ServerProcess(ServerProcess const&) = delete;
    ServerProcess& operator=(ServerProcess const&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    pid_t pid() const noexcept { return pid_; }
    std::string const& banner() const noexcept { return banner_; }

    // Sends `signal` and waits for the exit; returns the exit status (or 128 + signal).
    int stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits for an exit already under way; returns the exit status (or 128 + signal).
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Everything written to standard error so far (reads what is pending without blocking);
    // under Wine, without the start-up line saying that peers' users cannot be told apart.
    std::string read_stderr();

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string banner_;
    std::string stderr_;
    std::optional<int> status_;
    std::filesystem::path private_copy_;  // the executable copied where another user may run it
};

// Runs the executable to completion (for help, version and start-up failures).
struct RunResult {
    int status;
    std::string out;
    std::string err;
};
RunResult run_to_exit(ServerOptions options, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Waits until `condition` holds, polling; false when `limit` passes first.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        struct timespec pause {
            0, 5'000'000
        };
        nanosleep(&pause, nullptr);
    }
    return true;
}

}  // namespace orvessa::testing
