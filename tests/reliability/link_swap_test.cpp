// A race against the real executable: while media requests run, a loop swaps the served
// file, its folder and the catalog's own folder for symbolic links to a secret outside the
// catalog, and back. The secret's bytes must never be served.
#include "reliability/reliability.hpp"
#include "support/api_session.hpp"
#include "support/loopback.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace orvessa::testing {
namespace {

namespace fs = std::filesystem;

void check_system(int result, char const* what)
{
    if (result != 0) throw std::runtime_error(std::string(what) + " failed");
}

TEST(LinkSwap, SecretBehindASwappedLinkIsNeverServed)
{
    TempTree tree;
    TempTree outside;
    std::string const marker = "SECRET-" + std::to_string(getpid());
    std::string secret;
    while (secret.size() < 200'000) secret += marker;
    outside.file("secret.jpg", secret);
    outside.file("sub/b.jpg", secret);
    outside.file("a.jpg", secret);

    std::string const picture = pattern_bytes(200'000);
    tree.file("show/a.jpg", picture);
    tree.file("show/sub/b.jpg", picture);
    // A second name for the real picture, to put it back by renaming over the link.
    check_system(::link(tree.path("show/a.jpg").c_str(), tree.path("keep.jpg").c_str()), "link");

    ServerProcess server;
    ApiSession api(server.port());
    auto const catalog = api.create_catalog(tree.path("show"), true);
    std::vector<std::string> const targets{ApiSession::media_path(catalog, "a.jpg"),
                                           ApiSession::media_path(catalog, "sub/b.jpg")};

    auto const deadline = std::chrono::steady_clock::now() + run_seconds();
    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        fs::path const show = tree.path("show");
        while (!done) {
            // The file: replaced by a link in one rename, then by the real picture again.
            fs::create_symlink(outside.path("secret.jpg"), tree.path("show/a.tmp"));
            fs::rename(tree.path("show/a.tmp"), show / "a.jpg");
            check_system(::link(tree.path("keep.jpg").c_str(), tree.path("show/a.tmp").c_str()), "link");
            fs::rename(tree.path("show/a.tmp"), show / "a.jpg");
            // Its folder: moved away and a link to the secret's folder put in its place.
            fs::rename(show / "sub", tree.path("sub.away"));
            fs::create_symlink(outside.path("sub"), show / "sub");
            fs::remove(show / "sub");
            fs::rename(tree.path("sub.away"), show / "sub");
            // The catalog's own folder: the server keeps the one it opened.
            fs::rename(show, tree.path("show.away"));
            fs::create_symlink(outside.root(), show);
            fs::remove(show);
            fs::rename(tree.path("show.away"), show);
            ++swaps;
        }
    });

    std::atomic<int> served{0}, refused{0}, leaked{0}, wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            HttpClient client(server.port());
            for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
                bool const ranged = i % 3 == 0;
                std::vector<std::string> headers;
                if (ranged) headers.push_back("Range: bytes=1000-1999");
                HttpReply const reply = client.request("GET", targets[static_cast<std::size_t>(i + t) % 2], headers);
                if (reply.body.find("SECRET") != std::string::npos) ++leaked;
                if (reply.status == 200 && reply.body == picture) {
                    ++served;
                } else if (reply.status == 206 && ranged && reply.body == picture.substr(1000, 1000)) {
                    ++served;
                } else if (reply.status == 404 &&
                           json_message(reply) == "Media is missing, inaccessible or has become a symbolic link.") {
                    ++refused;
                } else {
                    ++wrong;
                }
            }
        });
    }
    for (auto& client : clients) client.join();
    done = true;
    swapper.join();

    EXPECT_EQ(leaked, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(served, 0);
    EXPECT_GT(swaps, 0);
    figure("link swaps", std::to_string(swaps.load()));
    figure("link swap requests served/refused/leaked",
           std::to_string(served.load()) + "/" + std::to_string(refused.load()) + "/" + std::to_string(leaked.load()));
    EXPECT_EQ(server.stop(SIGINT), 0);
}

}  // namespace
}  // namespace orvessa::testing
