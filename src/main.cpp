// Start-up: parse the command line, install the shutdown signals, bind the loopback, settle
// the connection limit and the peer check, print the URL and open the browser, then serve on
// the network threads and the pools until the drain ends.
#include "cli.hpp"
#include "http/admit.hpp"
#include "http/listener.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "platform/paths.hpp"
#include "platform/peer.hpp"
#include "platform/process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
using net::ip::tcp;

int fail(std::string const& message)
{
    std::cerr << "Error: " << message << '\n';
    return 1;
}

// The folder the page starts from: --directory, joined onto the working directory when it is
// relative, or the working directory. Neither normalised nor checked: the listing shows it.
std::filesystem::path start_folder(std::optional<std::string> const& directory, std::error_code& error)
{
    std::filesystem::path const working_directory = std::filesystem::current_path(error);
    if (error || !directory) return working_directory;
    std::filesystem::path chosen = orvessa::platform::path_from_text(*directory);
    if (chosen.is_absolute()) return chosen;
    std::filesystem::path const base = std::filesystem::current_path(error);
    return base / chosen;
}

void warn(std::string const& line) { std::cerr << "Warning: " << line << '\n'; }

// Only this user's programs (and the superuser's) are served: the guard's headers keep out
// web pages, but any program can write them. Where the system has no way to tell, it says so.
orvessa::http::AdmitPeer admit_step(tcp::acceptor& listener)
{
    auto peers =
        orvessa::platform::PeerCheck::create(static_cast<orvessa::platform::NativeSocket>(listener.native_handle()));
    if (!peers.available()) {
        warn(peers.description() + "; other users of this computer can connect.");
    } else if (!peers.problem().empty()) {
        warn("the owners of connections cannot be looked up (" + peers.problem() +
             "); every connection whose owner cannot be named is closed.");
    }
    return orvessa::http::own_user_only(std::move(peers));
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned const cores = std::max(1u, std::thread::hardware_concurrency());
    std::optional<net::io_context> io;
    try {
        io.emplace(static_cast<int>(cores));
    } catch (std::exception const& error) {
        std::cerr << "Failed building the Runtime: " << error.what() << '\n';
        return 1;
    }

    auto const parsed = orvessa::parse_command_line(orvessa::platform::command_line(argc, argv), std::cout, std::cerr);
    if (auto const* status = std::get_if<int>(&parsed)) return *status;
    auto const& args = std::get<orvessa::Args>(parsed);

    std::error_code cwd_error;
    std::filesystem::path const start_directory = start_folder(args.directory, cwd_error);
    if (cwd_error) return fail(cwd_error.message());

    orvessa::platform::prepare_process();
    net::signal_set signals(*io);
    boost::system::error_code signal_error;
    signals.add(SIGINT, signal_error);
    if (!signal_error) signals.add(SIGTERM, signal_error);

    auto listeners = orvessa::http::bind_loopback(*io, args.port);
    if (!listeners) {
        return fail("Cannot bind local port " + std::to_string(args.port) + ": " + listeners.error().message() +
                    ". Choose another with --port <number>.");
    }
    boost::system::error_code error;
    tcp::endpoint const bound = listeners->acceptors.front().local_endpoint(error);
    if (error) return fail(error.message());
    std::string const port = std::to_string(bound.port());
    if (listeners->ipv6_refused) {
        warn("[::1]:" + port + " cannot be held (" + listeners->ipv6_refused.message() +
             "); a browser that opens localhost:" + port + " may reach another program there.");
    }

    // Everything the process needs is settled before the banner: a client that acts on it
    // finds the server as it will stay.
    orvessa::http::ServerLimits limits;
    limits.connections = orvessa::http::connection_limit(orvessa::platform::raise_descriptor_limit());
    orvessa::http::AdmitPeer admit = admit_step(listeners->acceptors.front());

    std::string const url = "http://127.0.0.1:" + port;
    std::cout << "Orvessa: " << url << "\nPress Ctrl+C to stop.\n" << std::flush;

    if (args.open) {
        orvessa::platform::open_browser(url, [](std::string const& reason) {
            std::string const line = "Could not open browser: " + reason + ". Open the printed URL manually.\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        });
    }

    // Listings and scans on one pool, media on another: a picture never waits behind a scan.
    // A catalog's dates on a third, one thread a core: reading them is mostly the processor's
    // work on files in memory, and neither a scan nor a picture waits behind it.
    net::thread_pool folders(std::max(4u, 2 * cores));
    net::thread_pool media(std::max(4u, 2 * cores));
    net::thread_pool dates(cores);
    auto state = orvessa::AppState::create(start_directory, bound.port(), {folders, media, dates});
    orvessa::http::Server server(*io, std::move(listeners->acceptors), orvessa::http::make_router(std::move(state)),
                                 media, signals, !signal_error, limits, std::move(admit));
    server.start();

    std::vector<std::jthread> network;
    for (unsigned i = 1; i < cores; ++i) network.emplace_back([&] { io->run(); });
    io->run();
    network.clear();
    folders.join();
    media.join();
    dates.join();
    return 0;
}
