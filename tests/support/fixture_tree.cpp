/*
 * Builds throwaway folder trees under the system temp folder, with one root per instance, and
 * removes each root with everything in it on destruction. Each helper creates missing parent
 * folders before it makes its entry. as_unprivileged runs a piece of test code as the user nobody
 * in a forked child and returns its text output through a pipe. open_descriptors counts this
 * process's own descriptors.
 */
#include "support/fixture_tree.hpp"

#include <atomic>
#include <fstream>
#include <stdexcept>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvessa::testing {

namespace fs = std::filesystem;

FixtureTree::FixtureTree()
{
    static std::atomic<int> counter{0};
    // The pid and a per-process counter keep apart the roots of parallel test processes and of
    // several trees in one process, e.g. orvessa-tree-4242-0 and orvessa-tree-4242-1.
    root_ = fs::temp_directory_path() /
            ("orvessa-tree-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    // Clears a root left behind by an earlier process that had the same pid.
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Readable by an unprivileged user, for the tests that drop root.
    fs::permissions(root_, fs::perms::all);
}

FixtureTree::~FixtureTree()
{
    std::error_code ignored;
    // Folders a test made unreadable must be opened up again to be removed.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, ignored);
    }
    fs::remove_all(root_, ignored);
}

fs::path FixtureTree::file(std::string const& relative, std::string const& content) const
{
    fs::path const full = root_ / relative;
    fs::create_directories(full.parent_path());
    // Overwrites any existing file at that path.
    std::ofstream(full, std::ios::binary) << content;
    return full;
}

fs::path FixtureTree::folder(std::string const& relative) const
{
    fs::path const full = root_ / relative;
    fs::create_directories(full);
    return full;
}

fs::path FixtureTree::link(std::string const& relative, fs::path const& target) const
{
    fs::path const full = root_ / relative;
    fs::create_directories(full.parent_path());
    // create_symlink throws when something already exists at full.
    fs::create_symlink(target, full);
    return full;
}

fs::path FixtureTree::fifo(std::string const& relative) const
{
    fs::path const full = root_ / relative;
    fs::create_directories(full.parent_path());
    // Mode 0644 is further reduced by the process umask.
    if (mkfifo(full.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
    return full;
}

std::string as_unprivileged(std::function<std::string()> const& work)
{
    if (geteuid() != 0) return work();
    passwd const* nobody = getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("no user nobody");
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
    pid_t const pid = fork();
    if (pid == 0) {
        close(channel[0]);
        // The group is dropped first, because once setuid has given up root, setgid is no longer
        // allowed. Exit code 2 marks a failed drop and 3 a failed write.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
        std::string const out = work();
        if (write(channel[1], out.data(), out.size()) < 0) _exit(3);
        _exit(0);
    }
    // The parent must close its copy of the write end, or read would never see end of file after
    // the child exits.
    close(channel[1]);
    std::string out;
    char buffer[4096];
    // Reading to end of file before waitpid lets the child write more than the pipe holds without
    // both sides waiting on each other.
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Any nonzero exit, or death by a signal, throws.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("unprivileged child failed");
    return out;
}

std::size_t open_descriptors()
{
    std::size_t count = 0;
    // The count includes the descriptor the iterator itself holds open on /proc/self/fd, so
    // compare only counts taken this same way.
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

}  // namespace orvessa::testing
