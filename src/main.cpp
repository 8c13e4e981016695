// Start-up: parse, bind, print, serve.
#include "cli.hpp"
#include "http/app.hpp"
#include "http/server.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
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
    std::filesystem::path const working_directory = std::filesystem::current_path(cwd_error);
    if (cwd_error) return fail(cwd_error.message());
    std::filesystem::path start_directory = working_directory;
    if (args.directory) {
        start_directory = orvessa::platform::path_from_text(*args.directory);
        if (!start_directory.is_absolute()) {
            std::filesystem::path const base = std::filesystem::current_path(cwd_error);
            if (cwd_error) return fail(cwd_error.message());
            start_directory = base / start_directory;
        }
    }

    orvessa::platform::prepare_process();
    net::signal_set signals(*io);
    boost::system::error_code signal_error;
    signals.add(SIGINT, signal_error);
    if (!signal_error) signals.add(SIGTERM, signal_error);

    tcp::acceptor acceptor(*io);
    boost::system::error_code error;
    tcp::endpoint const endpoint(net::ip::address_v4::loopback(), args.port);
    acceptor.open(endpoint.protocol(), error);
#if defined(_WIN32)
    // Windows lets a restart bind beside old connections anyway; there SO_REUSEADDR would let
    // the bind take a port that another listener holds. Exclusive use makes that bind fail.
    using exclusive_address_use = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!error) acceptor.set_option(exclusive_address_use(true), error);
#else
    // Lets a restart bind while the previous run's connections linger in TIME_WAIT; a live
    // listener on the port still makes the bind fail.
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
        return fail("Cannot bind local port " + std::to_string(args.port) + ": " + error.message() +
                    ". Choose another with --port <number>.");
    }
    tcp::endpoint const bound = acceptor.local_endpoint(error);
    if (error) return fail(error.message());

    std::string const url = "http://127.0.0.1:" + std::to_string(bound.port());
    std::cout << "Orvessa: " << url << "\nPress Ctrl+C to stop.\n" << std::flush;

    if (args.open) {
        orvessa::platform::open_browser(url, [](std::string const& reason) {
            std::string const line = "Could not open browser: " + reason + ". Open the printed URL manually.\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        });
    }

    net::thread_pool blocking(std::max(4u, 2 * cores));
    orvessa::http::Server server(*io, std::move(acceptor),
                                 orvessa::http::app(orvessa::AppState::create(start_directory, bound.port(), blocking)),
                                 signals, !signal_error);
    server.start();

    std::vector<std::jthread> network;
    for (unsigned i = 1; i < cores; ++i) network.emplace_back([&] { io->run(); });
    io->run();
    network.clear();
    blocking.join();
    return 0;
}
