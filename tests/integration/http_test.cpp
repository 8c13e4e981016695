// The HTTP surface over real sockets, where a client library would hide the case.
#include "support/page_policy.hpp"
#include "support/raw_http.hpp"
#include "support/server_process.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <csignal>

namespace orvessa::testing {
namespace {

// One server serves the whole suite: it is started once before the first test and stopped, with
// exit status 0 expected, after the last.
class Http : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new ServerProcess(); }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(server_->stop(SIGINT), 0);
        delete server_;
    }
    static std::uint16_t port() { return server_->port(); }
    // The exact Host line for the address the server is reached at, with its CRLF, for requests
    // written by hand.
    static std::string host() { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }

    static inline ServerProcess* server_ = nullptr;
};

// Parses the body as JSON and reads its "message"; a body that is not such an object throws.
std::string message_of(HttpReply const& reply)
{
    return std::string(boost::json::parse(reply.body).at("message").as_string());
}

TEST_F(Http, HostHeaderIsRequiredExactlyOnceFirst)
{
    struct Case {
        std::string what, headers;
        unsigned status;
    };
    std::string const p = std::to_string(port());
    // Only the first Host header counts (a foreign one first is refused, the right one first is
    // served). A byte above 0x7e, an Origin naming the other loopback name, or a cross-site fetch
    // is also refused.
    Case const cases[] = {
        {"no host", "", 403},
        {"page host", host(), 200},
        {"localhost", "Host: localhost:" + p + "\r\n", 200},
        {"foreign host first", "Host: evil.example\r\n" + host(), 403},
        {"right host first", host() + "Host: evil.example\r\n", 200},
        {"byte above 0x7e", "Host: 127.0.0.1:" + p + "\xc3\xa9\r\n", 403},
        {"origin of the other name", host() + "Origin: http://localhost:" + p + "\r\n", 403},
        {"cross-site fetch", host() + "Sec-Fetch-Site: cross-site\r\n", 403},
    };
    for (auto const& c : cases) {
        // The raw request text goes out unchanged, so no client library adds or fixes a Host
        // header.
        HttpReply const reply = http_exchange(port(), "GET / HTTP/1.1\r\n" + c.headers + "\r\n");
        EXPECT_EQ(reply.status, c.status) << c.what;
        // Refusals carry no cache-control header, while every served page carries no-store.
        if (c.status == 403) {
            EXPECT_EQ(message_of(reply), "Open the app from its printed local URL.");
            EXPECT_FALSE(reply.header("cache-control")) << c.what;
        } else {
            EXPECT_EQ(reply.header("cache-control"), "no-store") << c.what;
        }
    }
}

TEST_F(Http, OddPathsReachTheAssetsAsWritten)
{
    std::string const index = http_request(port(), "GET", "/").body;
    // A run of slashes reaches the index page.
    HttpReply const slashes = http_request(port(), "GET", "////");
    EXPECT_EQ(slashes.status, 200u);
    EXPECT_EQ(slashes.body, index);

    // A backslash reaches the same asset as a slash, with the same content type.
    HttpReply const backslash = http_request(port(), "GET", "/_app\\version.json");
    EXPECT_EQ(backslash.status, 200u);
    EXPECT_EQ(backslash.header("content-type"), "application/json");
    EXPECT_EQ(backslash.body, http_request(port(), "GET", "/_app/version.json").body);

    // Percent-encoded and dot-segment targets are not turned into other asset paths, so each of
    // these misses with the assets' own 404.
    for (std::string target : {"/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc/passwd", "/../../etc/passwd",
                               "/%5c..%5cindex.html", "/%69ndex.html"}) {
        HttpReply const reply = http_request(port(), "GET", target);
        EXPECT_EQ(reply.status, 404u) << target;
        EXPECT_EQ(message_of(reply), "Asset not found.") << target;
    }
}

TEST_F(Http, HeadSendsTheHeadersOfGetWithoutTheBody)
{
    // HEAD and GET go over one connection, in order.
    HttpClient client(port());
    HttpReply const get = client.request("GET", "/");
    HttpReply const head = client.request("HEAD", "/");
    EXPECT_EQ(head.status, 200u);
    // HEAD must send the same header names, in the same order, as GET.
    EXPECT_EQ(head.header_names(), get.header_names());
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
    EXPECT_TRUE(head.body.empty());
    // Had the body been sent, this reply would be parsed out of it.
    HttpReply const after = client.request("GET", "/api/bootstrap");
    EXPECT_EQ(after.status, 200u);
    // The bootstrap reply on the same connection is whole, so no stray body bytes came after the
    // HEAD.
    EXPECT_EQ(after.body, "{\"token\":\"" + fetch_token(port()) + "\"}");
}

TEST_F(Http, WrongMethodIs405OverTheWire)
{
    HttpReply const reply = http_request(port(), "GET", "/api/catalogs", {"X-Orvessa-Token: " + fetch_token(port())});
    // With a valid token, a GET on the creation route is 405, allows only POST and has an empty
    // body.
    EXPECT_EQ(reply.status, 405u);
    EXPECT_EQ(reply.header("allow"), "POST");
    EXPECT_TRUE(reply.body.empty());
    // Without the token the same request is 403, so the guard answers before the method is
    // checked.
    EXPECT_EQ(http_request(port(), "GET", "/api/catalogs").status, 403u);
}

TEST_F(Http, MalformedRequestIsRefusedAndTheConnectionClosed)
{
    HttpClient client(port());
    client.send("GARBAGE\r\n\r\n");
    EXPECT_EQ(client.receive().status, 400u);
    // After the 400 the server closes the connection instead of reading further requests from it.
    EXPECT_TRUE(client.closed_by_server());
}

TEST_F(Http, SecurityHeadersFollowTheHandlersOwn)
{
    HttpReply const reply = http_request(port(), "GET", "/");
    std::vector<std::string> const expected{"content-type",
                                            "content-length",
                                            "x-content-type-options",
                                            "referrer-policy",
                                            "cross-origin-resource-policy",
                                            "content-security-policy",
                                            "cache-control"};
    // The handler's own headers come first, then the security headers, then cache-control, in
    // exactly this order.
    EXPECT_EQ(reply.header_names(), expected);
}

// The policy as a browser receives it, on the page itself and on an API reply.
TEST_F(Http, ContentSecurityPolicyKeepsThePageToItsOwnServer)
{
    // The policy is checked both on the page and on an API reply.
    for (std::string target : {"/", "/api/bootstrap"}) {
        HttpReply const reply = http_request(port(), "GET", target);
        ASSERT_EQ(reply.status, 200u) << target;
        std::string const policy = reply.header("content-security-policy").value_or("");
        // page_policy_faults lists what it finds wrong with the policy; an empty list means
        // nothing.
        EXPECT_EQ(page_policy_faults(policy), std::vector<std::string>{}) << target << ": " << policy;
    }
}

}  // namespace
}  // namespace orvessa::testing
