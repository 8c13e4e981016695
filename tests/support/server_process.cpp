/*
 * Starts the server executable as a child with its standard output and error on pipes, and reads
 * the start-up banner from standard output to learn the port it bound. spawn does the shared work
 * for ServerProcess, which keeps the child running during a test, and for run_to_exit, which reads
 * until the child ends: it merges environments, can copy the executable and drop to another user,
 * applies a descriptor limit, and execs. ServerProcess records the exit status once, so stop and
 * wait may be repeated and the destructor kills only a child not yet reaped. Under Wine, paths and
 * line endings are adjusted and one start-up warning is removed.
 */
#include "support/server_process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvessa::testing {

bool under_wine()
{
    char const* const flag = std::getenv("ORVESSA_UNDER_WINE");
    // Only the exact value "1" turns Wine mode on; "true" or an unset variable leave it off.
    return flag != nullptr && std::string_view(flag) == "1";
}

std::string server_path(std::filesystem::path const& path)
{
    if (!under_wine()) return path.native();
    // "/tmp/x" becomes "Z:/tmp/x" and then "Z:\tmp\x".
    std::string text = "Z:" + path.native();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::string server_name(std::string_view relative)
{
    std::string text(relative);
    if (under_wine()) std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::string server_executable()
{
    char const* const chosen = std::getenv("ORVESSA_EXECUTABLE");
    // An empty variable counts as unset and falls back to the compiled-in path.
    return chosen != nullptr && *chosen != '\0' ? chosen : ORVESSA_EXECUTABLE;
}

namespace {

std::string executable() { return server_executable(); }

// Windows ends console lines with CR LF; the tests compare them as lines.
void drop_carriage_returns(std::string& text)
{
    if (!under_wine()) return;
    // Removes only the CR of each CR LF pair, rescanning the whole text, so a pair split across
    // two reads is caught on the next call.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
}

// The copy's path is empty when no copy was made.
struct Spawned {
    pid_t pid;
    int out;
    int err;
    std::filesystem::path private_copy;
};

// Another user may not reach the build folder (a checkout under /root, say): run a copy of
// the executable from a folder that everyone can read.
std::filesystem::path copy_for_everyone()
{
    std::string folder = (std::filesystem::temp_directory_path() / "orvessa-exe-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why the pattern is a mutable string.
    if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::chmod(folder.c_str(), 0755);
    std::filesystem::path const copy = std::filesystem::path(folder) / "orvessa";
    std::filesystem::copy_file(executable(), copy);
    ::chmod(copy.c_str(), 0755);
    return copy;
}

Spawned spawn(ServerOptions const& options)
{
    int out[2];
    int err[2];
    // O_CLOEXEC keeps these ends out of the exec'd server; dup2 in the child makes inheritable
    // copies on the standard descriptors.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    std::filesystem::path const private_copy = options.run_as_user ? copy_for_everyone() : std::filesystem::path();
    std::vector<std::string> argv_text{private_copy.empty() ? executable() : private_copy.string()};
    argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
    // Parsing into a map lets options.environment replace same-named variables instead of adding
    // second copies.
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string const text(*entry);
        auto const eq = text.find('=');
        if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (auto const& [key, value] : options.environment) env[key] = value;
    std::vector<std::string> env_text;
    for (auto const& [key, value] : env) env_text.push_back(key + "=" + value);

    std::optional<passwd> user;
    // Looked up before fork, so an unknown name throws in the test rather than in the child.
    if (options.run_as_user) {
        passwd const* found = getpwnam(options.run_as_user->c_str());
        if (found == nullptr) throw std::runtime_error("no user " + *options.run_as_user);
        user = *found;
    }

    pid_t const pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // In the child, 126 marks a failed setup step and 127 a failed execve.
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        int const null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        if (chdir(options.working_directory.c_str()) != 0) _exit(126);
        if (options.descriptor_limit) {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            // Soft and hard are both set; raising the hard limit without privilege fails and ends
            // the child with 126.
            limit.rlim_cur = limit.rlim_max = *options.descriptor_limit;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        // setgid must come first: once the uid is dropped the group can no longer be changed.
        if (user && (setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)) _exit(126);
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        // execve does not search PATH, so argv[0] must be a path to the program.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // With the parent's write ends closed, reads see end of file once the child exits.
    close(out[1]);
    close(err[1]);
    return {pid, out[0], err[0], private_copy};
}

// Reads what `fd` has within `limit`; stops early once `until` returns true for the text so far.
template <class Until>
void read_for(int fd, std::string& text, std::chrono::milliseconds limit, Until until)
{
    // Each poll waits only for the time still left, so the total stays within limit; a timeout,
    // poll error or end of file returns with what was read.
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!until(text)) {
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        int const ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready <= 0) return;
        char buffer[4096];
        ssize_t const n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        text.append(buffer, static_cast<std::size_t>(n));
        drop_carriage_returns(text);
    }
}

// Polls every 2 ms. A signal death is reported shell-style: SIGKILL (9) gives 137. On timeout the
// child is killed and reaped before throwing, so no zombie remains.
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t const done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            throw std::runtime_error("the server did not exit in time");
        }
        struct timespec pause {
            0, 2'000'000
        };
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

ServerProcess::ServerProcess(ServerOptions options)
{
    Spawned const s = spawn(options);
    private_copy_ = s.private_copy;
    pid_ = s.pid;
    stdout_fd_ = s.out;
    stderr_fd_ = s.err;
    read_for(stdout_fd_, banner_, std::chrono::seconds(20),
             [](std::string const& text) { return text.find("Press Ctrl+C to stop.\n") != std::string::npos; });
    auto const prefix = std::string("Orvessa: http://127.0.0.1:");
    // The banner must both start with the prefix and contain the closing line; otherwise up to 200
    // ms of stderr goes into the message and the child is killed and reaped.
    if (!banner_.starts_with(prefix) || banner_.find("Press Ctrl+C to stop.\n") == std::string::npos) {
        std::string err;
        read_for(stderr_fd_, err, std::chrono::milliseconds(200), [](std::string const&) { return false; });
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("no banner; stdout: " + banner_ + " stderr: " + err);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(banner_.substr(prefix.size())));
    // Non-blocking, so read_stderr can drain what is pending and return at once.
    fcntl(stderr_fd_, F_SETFL, O_NONBLOCK);
}

ServerProcess::~ServerProcess()
{
    // After stop or wait the child is already reaped and is not signalled again.
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdout_fd_ >= 0) close(stdout_fd_);
    if (stderr_fd_ >= 0) close(stderr_fd_);
    std::error_code ignored;
    // Removing the copy's parent takes out the whole mkdtemp folder.
    if (!private_copy_.empty()) std::filesystem::remove_all(private_copy_.parent_path(), ignored);
}

int ServerProcess::stop(int signal, std::chrono::milliseconds limit)
{
    // A repeated call returns the stored status without signalling again.
    if (!status_) {
        kill(pid_, signal);
        status_ = wait_for_exit(pid_, limit);
    }
    return *status_;
}

int ServerProcess::wait(std::chrono::milliseconds limit)
{
    if (!status_) status_ = wait_for_exit(pid_, limit);
    return *status_;
}

std::string ServerProcess::read_stderr()
{
    char buffer[4096];
    // stderr_ grows across calls; the loop ends once the pipe is empty (EAGAIN) or closed.
    for (;;) {
        ssize_t const n = read(stderr_fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        stderr_.append(buffer, static_cast<std::size_t>(n));
    }
    drop_carriage_returns(stderr_);
    if (under_wine()) {
        // Wine's TCP table names no owner of a connection, and the server says so at start.
        std::string const note = "Warning: peer users cannot be told apart";
        if (std::size_t const at = stderr_.find(note); at != std::string::npos) {
            // The erase takes the warning's newline with it.
            stderr_.erase(at, stderr_.find('\n', at) + 1 - at);
        }
    }
    return stderr_;
}

RunResult run_to_exit(ServerOptions options, std::chrono::milliseconds limit)
{
    Spawned const s = spawn(options);
    RunResult result{};
    auto const never = [](std::string const&) { return false; };
    // Both pipes are drained until the child closes them, which it does on exit.
    read_for(s.out, result.out, limit, never);
    // stderr is read after stdout has closed, so it needs only a short extra window: what the
    // child wrote is already in the pipe.
    read_for(s.err, result.err, std::chrono::milliseconds(500), never);
    // The exit wait gets the full limit again, apart from the time spent reading.
    result.status = wait_for_exit(s.pid, limit);
    close(s.out);
    close(s.err);
    std::error_code ignored;
    if (!s.private_copy.empty()) std::filesystem::remove_all(s.private_copy.parent_path(), ignored);
    return result;
}

}  // namespace orvessa::testing
