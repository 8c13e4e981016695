#include "platform/process.hpp"

#include <csignal>
#include <cstring>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvessa::platform {

std::vector<std::string> command_line(int argc, char** argv) { return {argv, argv + argc}; }

void prepare_process()
{
    std::signal(SIGPIPE, SIG_IGN);
#if defined(__GLIBC__)
    // A large catalog is built on one pool thread and freed on another; with an arena per
    // thread, each keeps the memory of the last catalog it saw, and repeated creations grow
    // the process by one catalog per thread. One arena reuses the same memory.
    mallopt(M_ARENA_MAX, 1);
#endif
}

std::uint64_t raise_descriptor_limit() noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<std::uint64_t>(limit.rlim_cur);
}

void open_browser(std::string const& url, std::function<void(std::string const&)> on_failure)
{
#if defined(__APPLE__)
    char const* const launcher = "open";
#else
    char const* const launcher = "xdg-open";
#endif
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The launcher's own chatter must not mix with the program's console output.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::string program(launcher);
    std::string argument(url);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int const error = posix_spawnp(&pid, launcher, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        on_failure(std::string(launcher) + ": " + std::strerror(error));
        return;
    }
    // Some launchers stay until the browser exits; the wait must not hold up start-up.
    std::thread([pid, program, on_failure = std::move(on_failure)] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            on_failure(program + " exited with status " + std::to_string(WEXITSTATUS(status)));
        } else if (WIFSIGNALED(status)) {
            on_failure(program + " was ended by signal " + std::to_string(WTERMSIG(status)));
        }
    }).detach();
}

}  // namespace orvessa::platform
