/*
 * Builds and removes the temporary trees tests run the server against, and provides two process
 * helpers. TempTree creates a canonical 0755 root with mkdtemp; folder, file, link and fifo
 * resolve names under it through path and create missing parents, and chain records each deep
 * chain so the destructor can take it apart before the general removal. open_file_handles counts a
 * process's descriptors from /proc, and as_unprivileged forks a child that becomes nobody and
 * returns its result through a pipe.
 */
#include "support/temp_tree.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvessa::testing {

namespace fs = std::filesystem;

TempTree::TempTree()
{
    std::string pattern = (fs::temp_directory_path() / "orvessa-tree-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolved once, so that test paths never pass through a link (TMPDIR may be one).
    root_ = fs::canonical(pattern);
    ::chmod(root_.c_str(), 0755);
}

TempTree::~TempTree()
{
    std::error_code ignored;
    // A chain deeper than a path can spell is taken apart from the top, one level at a time.
    for (auto const& top : chains_) {
        // Each pass moves top/d/d up to top/next, removes the emptied top/d and renames next back
        // to d, so every path stays short. A depth-3 chain takes two passes and leaves top/d/file
        // for the final removal.
        while (::renameat(AT_FDCWD, (top / "d" / "d").c_str(), AT_FDCWD, (top / "next").c_str()) == 0) {
            fs::remove_all(top / "d", ignored);
            ::rename((top / "next").c_str(), (top / "d").c_str());
        }
    }
    // Folders a test made unreadable must be opened up again to be removed.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Symlinks are skipped, so a linked folder's target keeps its mode. Resetting the mode to
        // 0700 before increment descends lets the iterator enter a folder that was unreadable.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, ignored);
    }
    fs::remove_all(root_, ignored);  // removes links, never their targets
}

// mkdirat and openat name one "d" at a time relative to an open descriptor, so no call needs the
// full path. Each level's descriptor is closed once the next is open, so only one is held at a
// time.
void TempTree::chain(std::string_view relative, int depth, std::string_view file)
{
    fs::path const top = folder(relative);
    chains_.push_back(top);
    int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && at >= 0; ++level) {
        if (::mkdirat(at, "d", 0755) != 0) throw std::runtime_error("mkdirat failed");
        int const next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    // An open failing at any level ends the loop with at negative.
    if (at < 0) throw std::runtime_error("cannot make the chain");
    int const made = ::openat(at, std::string(file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(at);
    if (made < 0) throw std::runtime_error("cannot make the chain's file");
    ::close(made);
}

std::string TempTree::path(std::string_view relative) const
{
    // Joins with a plain "/", so relative may hold several components; an empty name gives the
    // root itself.
    return relative.empty() ? root_.native() : root_.native() + "/" + std::string(relative);
}

fs::path TempTree::folder(std::string_view relative, mode_t mode) const
{
    fs::path const p = path(relative);
    // Only the last folder gets mode; parents made on the way keep mkdir's default under the
    // umask.
    fs::create_directories(p);
    ::chmod(p.c_str(), mode);  // mkdir's mode passes through the umask
    return p;
}

fs::path TempTree::file(std::string_view relative, std::string_view content) const
{
    fs::path const p = path(relative);
    fs::create_directories(p.parent_path());
    // Binary mode writes content byte for byte and replaces an existing file.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

fs::path TempTree::link(std::string_view relative, fs::path const& target) const
{
    fs::path const p = path(relative);
    fs::create_directories(p.parent_path());
    // target is stored as given, so a relative target resolves from the link's own folder.
    fs::create_symlink(target, p);
    return p;
}

fs::path TempTree::fifo(std::string_view relative) const
{
    fs::path const p = path(relative);
    fs::create_directories(p.parent_path());
    if (::mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
    return p;
}

std::size_t open_file_handles(pid_t pid)
{
    // pid 0 reads /proc/self. Only absolute targets count, since sockets, pipes and anonymous
    // inodes read as "socket:[…]", "pipe:[…]" or "anon_inode:…".
    fs::path const dir = pid == 0 ? fs::path("/proc/self/fd") : fs::path("/proc") / std::to_string(pid) / "fd";
    std::size_t count = 0;
    for (auto const& entry : fs::directory_iterator(dir)) {
        std::error_code error;
        fs::path const target = fs::read_symlink(entry.path(), error);
        if (!error && target.native().starts_with('/')) ++count;
    }
    return count;
}

std::string as_unprivileged(std::function<std::string()> const& work)
{
    // Without root there is nothing to give up.
    if (geteuid() != 0) return work();
    passwd const* nobody = getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("no user nobody");
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
    pid_t const pid = fork();
    if (pid == 0) {
        close(channel[0]);
        // The child exits 2 when it cannot drop privilege and 3 when the write fails; _exit skips
        // the stream flushes and atexit handlers the forked copy would otherwise repeat.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
        std::string const out = work();
        if (write(channel[1], out.data(), out.size()) < 0) _exit(3);
        _exit(0);
    }
    // The read ends at end of file only because the parent's write end is closed; reading before
    // waitpid lets a child with a large result finish writing.
    close(channel[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("unprivileged child failed");
    return out;
}

}  // namespace orvessa::testing
