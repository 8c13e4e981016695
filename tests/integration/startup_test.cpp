// Start-up, console output, exit statuses and the drain, against the real executable.
#include "support/raw_http.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvessa::testing {
namespace {

namespace fs = std::filesystem;

void write_script(fs::path const& path, std::string const& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

TEST(Startup, BannerNamesTheBoundPortAndServes)
{
    ServerProcess server;
    EXPECT_NE(server.port(), 0);
    EXPECT_EQ(server.banner(),
              "Orvessa: http://127.0.0.1:" + std::to_string(server.port()) + "\nPress Ctrl+C to stop.\n");
    EXPECT_EQ(http_request(server.port(), "GET", "/").status, 200u);
    EXPECT_EQ(server.stop(SIGINT), 0);
    EXPECT_EQ(server.read_stderr(), "");
}

TEST(Startup, HelpVersionAndCommandLineErrors)
{
    auto const help = run_to_exit({.arguments = {"--help"}});
    EXPECT_EQ(help.status, 0);
    // The program is named by the file it was started from.
    std::string const usage = under_wine() ? "Usage: orvessa.exe [OPTIONS]" : "Usage: orvessa [OPTIONS]";
    EXPECT_NE(help.out.find(usage), std::string::npos) << help.out;

    auto const version = run_to_exit({.arguments = {"--version"}});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "orvessa 0.1.0\n");

    // Nothing but a decimal whole number is a port: the hexadecimal one would serve on port 16.
    for (std::string port : {"70000", "abc", "", "0x10"}) {
        auto const bad = run_to_exit({.arguments = {"--port", port}});
        EXPECT_EQ(bad.status, 2) << port;
        EXPECT_EQ(bad.out, "") << port;
        EXPECT_NE(bad.err.find("--port"), std::string::npos) << bad.err;
    }
}

TEST(Startup, PortInUseFailsWithStatusOneAndNoBanner)
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), 0});
    std::string const port = std::to_string(taken.local_endpoint().port());
    auto const result = run_to_exit({.arguments = {"--port", port}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // Wine's message table has no text for WSAEADDRINUSE, so the rendering names the code.
    std::string const reason = under_wine() ? "Unknown error (10048)" : "Address already in use";
    EXPECT_EQ(result.err,
              "Error: Cannot bind local port " + port + ": " + reason + ". Choose another with --port <number>.\n");
}

TEST(Startup, OpenLaunchesTheBrowserOnTheUrl)
{
    TempTree bin;
    fs::path const record = bin.root() / "opened";
    write_script(bin.root() / "xdg-open", "echo \"$@\" > " + record.string());
    ServerProcess server({.arguments = {"--port", "0", "--open"}, .environment = {{"PATH", bin.root().string()}}});
    ASSERT_TRUE(eventually([&] { return fs::exists(record) && fs::file_size(record) > 0; }));
    std::string opened;
    std::getline(std::ifstream(record), opened);
    std::string const url = "http://127.0.0.1:" + std::to_string(server.port());
    // Under Wine the URL reaches the launcher through Wine's winebrowser, which writes it
    // in its canonical form, with a final slash.
    EXPECT_EQ(opened, under_wine() ? url + "/" : url);
    EXPECT_EQ(server.stop(SIGINT), 0);
    EXPECT_EQ(server.read_stderr(), "");
}

TEST(Startup, BrowserFailureIsReportedAndServingGoesOn)
{
    if (under_wine()) {
        GTEST_SKIP() << "on Windows the launch succeeds once the URL's handler has started (under Wine, its "
                        "winebrowser); what the handler does next is not reported to the program";
    }
    struct Case {
        std::string what;
        std::string script;  // empty: no launcher on PATH at all
        std::string reason;
    };
    Case const cases[] = {
        {"launcher fails", "exit 3", "xdg-open exited with status 3"},
        {"no launcher", "", "xdg-open: No such file or directory"},
    };
    for (auto const& c : cases) {
        TempTree bin;
        if (!c.script.empty()) write_script(bin.root() / "xdg-open", c.script);
        ServerProcess server({.arguments = {"--port", "0", "--open"}, .environment = {{"PATH", bin.root().string()}}});
        std::string const expected = "Could not open browser: " + c.reason + ". Open the printed URL manually.\n";
        EXPECT_TRUE(eventually([&] { return server.read_stderr() == expected; }))
            << c.what << ": " << server.read_stderr();
        EXPECT_EQ(http_request(server.port(), "GET", "/").status, 200u) << c.what;
        EXPECT_EQ(server.stop(SIGINT), 0);
    }
}

TEST(Startup, RelativeDirectoryNeedNotExist)
{
    TempTree work;
    ServerProcess server(
        {.arguments = {"--port", "0", "--directory", "pictures/missing"}, .working_directory = work.root()});
    EXPECT_EQ(http_request(server.port(), "GET", "/").status, 200u);
    EXPECT_EQ(server.stop(SIGINT), 0);
}

// The soft and hard limits of open files that /proc shows for `pid`.
std::pair<std::string, std::string> descriptor_limits(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::pair<std::string, std::string> both;
        fields >> both.first >> both.second;
        return both;
    }
    return {};
}

// Whether `pid`'s main thread waits inside a write to its standard output.
bool writing_to_standard_output(pid_t pid)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    syscall >> number >> fd;
    return number == SYS_write && fd == "0x1";
}

TEST(Startup, TheProcessIsSetUpBeforeTheBannerIsPrinted)
{
    if (under_wine()) GTEST_SKIP() << "descriptor limits are a POSIX facility (Windows has none to raise)";
    // The banner goes into a pipe that is already full, so the server stops inside its write:
    // what it has set up by then is what a client that acts on the banner finds.
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    std::string const filler(4096, '.');
    while (::write(out[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(out[1], F_SETFL, 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max <= 256) GTEST_SKIP() << "the hard limit of open files is too low to be raised to";

    std::string const program = server_executable();
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        int const null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDERR_FILENO);
        rlimit low = limit;
        low.rlim_cur = 256;  // below the hard limit, which the server raises it to
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(126);
        char const* argv[] = {program.c_str(), "--port", "0", nullptr};
        ::execv(program.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(out[1]);
    // Ends the server should the test stop early.
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{pid};
    ASSERT_TRUE(eventually([&] { return writing_to_standard_output(pid); }, std::chrono::seconds(20)));
    auto const [soft, hard] = descriptor_limits(pid);
    EXPECT_EQ(soft, hard);

    // Let the banner out, then stop the server.
    std::string text;
    char buffer[4096];
    while (text.find("Press Ctrl+C to stop.\n") == std::string::npos) {
        ssize_t const n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(std::exchange(stop.pid, -1), &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Drain, SignalClosesIdleKeptAliveConnectionsAtOnce)
{
    for (int signal : {SIGINT, SIGTERM}) {
        // Windows has no SIGTERM to catch: only Ctrl+C stops the program gracefully there.
        if (signal == SIGTERM && under_wine()) continue;
        ServerProcess server;
        HttpClient kept(server.port());
        EXPECT_EQ(kept.request("GET", "/api/bootstrap").status, 200u);
        auto const start = std::chrono::steady_clock::now();
        EXPECT_EQ(server.stop(signal), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_TRUE(kept.closed_by_server());
    }
}

TEST(Drain, RequestUnderWayFinishesAndNewConnectionsAreRefused)
{
    ServerProcess server;
    HttpClient slow(server.port());
    // A first exchange makes sure the connection was accepted; connections still queued in
    // the listener's backlog are refused along with new ones.
    ASSERT_EQ(slow.request("GET", "/").status, 200u);
    // Half a request: the server is busy with it when the signal arrives.
    slow.send("POST /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
              "\r\nContent-Length: 10\r\n\r\n12345");
    kill(server.pid(), SIGINT);
    ASSERT_TRUE(eventually([&] {
        try {
            HttpClient refused(server.port());
            return false;
        } catch (std::exception const&) {
            return true;
        }
    }));
    slow.send("67890");
    HttpReply const reply = slow.receive();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_TRUE(slow.closed_by_server());
    EXPECT_EQ(server.wait(), 0);
}

TEST(Drain, ASecondSignalEndsTheDrainAtOnceWithStatus130)
{
    struct Case {
        int first;
        int second;
    };
    for (Case const c : {Case{SIGINT, SIGINT}, Case{SIGINT, SIGTERM}, Case{SIGTERM, SIGINT}, Case{SIGTERM, SIGTERM}}) {
        // Windows has no SIGTERM to catch: only Ctrl+C stops the program there.
        if ((c.first == SIGTERM || c.second == SIGTERM) && under_wine()) continue;
        ServerProcess server;
        HttpClient slow(server.port());
        ASSERT_EQ(slow.request("GET", "/").status, 200u);
        // Half a request, which holds the drain for as long as its client takes.
        slow.send("POST /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nContent-Length: 10\r\n\r\n12345");
        kill(server.pid(), c.first);
        // The drain has begun once new connections are refused.
        ASSERT_TRUE(eventually([&] {
            try {
                HttpClient refused(server.port());
                return false;
            } catch (std::exception const&) {
                return true;
            }
        }));
        kill(server.pid(), c.second);
        EXPECT_EQ(server.wait(), 130) << c.first << " then " << c.second;
        EXPECT_EQ(server.read_stderr(), "");
    }
}

}  // namespace
}  // namespace orvessa::testing
