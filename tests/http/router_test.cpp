/*
 * Drives the router in-process through AppRunner and checks status, headers and bodies. It covers
 * 405 with an Allow list for a known path, the fallback for unmatched paths, the bootstrap token,
 * the token and Host guard that answers before routing, and 400 for path parameters that are not
 * UTF-8. has_security_headers is the shared check that a response went through the layer adding
 * protective headers.
 */
#include "support/app_runner.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace orvessa::http {
namespace {

using boost::beast::http::verb;
using testing::AppRunner;

bool has_security_headers(Response const& response)
{
    // The check passes only when each of the four headers appears exactly once and cache-control
    // is exactly "no-store", so a duplicated header fails it just as a missing one does.
    return response.message.count("x-content-type-options") == 1 && response.message.count("referrer-policy") == 1 &&
           response.message.count("cross-origin-resource-policy") == 1 &&
           response.message.count("content-security-policy") == 1 && response.message["cache-control"] == "no-store";
}

TEST(Router, WrongMethodOnAKnownPathIs405WithAllow)
{
    AppRunner runner;
    struct Case {
        verb method;
        std::string_view target, allow;
    };
    // A GET route also allows HEAD, giving "GET, HEAD". HEAD on a POST-only route is still 405, so
    // HEAD is implied only by GET.
    Case const cases[] = {
        {verb::get, "/api/catalogs", "POST"},
        {verb::post, "/api/bootstrap", "GET, HEAD"},
        {verb::put, "/api/directories", "GET, HEAD"},
        {verb::get, "/api/catalogs/abc", "DELETE"},
        {verb::get, "/api/catalogs/abc/heartbeat", "POST"},
        {verb::head, "/api/catalogs/abc/heartbeat", "POST"},
        {verb::post, "/media/a/b", "GET, HEAD"},
    };
    for (auto const& c : cases) {
        Response const response = runner.handle(runner.request(c.method, c.target));
        EXPECT_EQ(response.message.result_int(), 405u) << c.target;
        EXPECT_EQ(response.message["allow"], c.allow) << c.target;
        EXPECT_TRUE(response.message.body().empty());
        EXPECT_TRUE(has_security_headers(response));
    }
}

TEST(Router, UnmatchedPathsReachTheFallbackWhateverTheMethod)
{
    AppRunner runner;
    struct Case {
        verb method;
        std::string_view target;
        unsigned status;
        std::string_view message;  // empty for the index page
    };
    // A trailing slash or an extra segment after an API or media route misses every route and gets
    // the JSON "Unknown endpoint.". Bare "/api" gets "Asset not found.", and "/" and "/index.html"
    // serve the HTML index page for any method.
    Case const cases[] = {
        {verb::get, "/api/catalogs/", 404, "Unknown endpoint."},
        {verb::get, "/api/bootstrap/x", 404, "Unknown endpoint."},
        {verb::get, "/api/catalogs/a/b", 404, "Unknown endpoint."},
        {verb::get, "/api", 404, "Asset not found."},
        {verb::get, "/media/a", 404, "Unknown endpoint."},
        {verb::get, "/media/a/b/c", 404, "Unknown endpoint."},
        {verb::get, "/media//b", 404, "Unknown endpoint."},
        {verb::post, "/index.html", 200, ""},
        {verb::post, "/", 200, ""},
        {verb::delete_, "/", 200, ""},
    };
    for (auto const& c : cases) {
        Response const response = runner.handle(runner.request(c.method, c.target));
        EXPECT_EQ(response.message.result_int(), c.status) << c.target;
        EXPECT_TRUE(has_security_headers(response)) << c.target;
        if (!c.message.empty()) {
            EXPECT_EQ(boost::json::parse(response.message.body()).at("message").as_string(), c.message) << c.target;
        } else {
            EXPECT_EQ(response.message["content-type"], "text/html");
        }
    }
}

TEST(Router, BootstrapHandsOutTheRunsToken)
{
    AppRunner runner;
    for (verb method : {verb::get, verb::head}) {
        // The false fourth argument sends no token, and bootstrap still answers 200 because it is
        // how the page gets one.
        Response const response = runner.handle(runner.request(method, "/api/bootstrap", {}, false));
        EXPECT_EQ(response.message.result_int(), 200u);
        EXPECT_EQ(response.message["content-type"], "application/json");
        // The body is the exact compact JSON for HEAD as well as GET, since the Response object
        // still carries it.
        EXPECT_EQ(response.message.body(), "{\"token\":\"" + runner.state().token() + "\"}");
        EXPECT_TRUE(has_security_headers(response));
    }
    AppRunner other;
    // Each AppRunner's state draws its own token, so two runners never share one.
    EXPECT_NE(runner.state().token(), other.state().token());
}

TEST(Router, GuardRefusalCarriesNoSecurityHeaders)
{
    AppRunner runner;
    Response const refused = runner.handle(runner.request(verb::get, "/api/directories", {}, false));
    EXPECT_EQ(refused.message.result_int(), 403u);
    // The guard's refusal is a fixed compact JSON body, and the next checks show it skips the
    // security-header layer.
    EXPECT_EQ(refused.message.body(), R"({"code":"forbidden","message":"Open the app from its printed local URL."})");
    EXPECT_EQ(refused.message.count("cache-control"), 0u);
    EXPECT_EQ(refused.message.count("content-security-policy"), 0u);

    // The guard wraps 405 answers too: without the token the refusal comes first.
    Response const wrong_method = runner.handle(runner.request(verb::get, "/api/catalogs", {}, false));
    // The answer is 403 rather than 405, so the guard runs before method matching.
    EXPECT_EQ(wrong_method.message.result_int(), 403u);
}

TEST(Router, OnlyTheFirstOfRepeatedHeadersCounts)
{
    AppRunner runner;
    auto request = runner.request(verb::get, "/", {{"host", "evil.example"}});
    // This is answered 200 even though a foreign Host is among the headers. Compare foreign_first
    // below, where the foreign value comes first and is refused.
    EXPECT_EQ(runner.handle(request).message.result_int(), 200u);

    // The request is built by hand as HTTP/1.1 with no token, so the order of the insert calls
    // decides which Host comes first.
    http::Request foreign_first{verb::get, "/", 11};
    foreign_first.insert("host", "evil.example");
    foreign_first.insert("host", "127.0.0.1:4173");
    EXPECT_EQ(runner.handle(foreign_first).message.result_int(), 403u);
}

TEST(Router, PathParameterThatIsNotUtf8IsRefusedBeforeTheHandler)
{
    AppRunner runner;
    // %ff and %80 are bytes that cannot start a UTF-8 sequence, and in %C3%28 the lead byte is
    // followed by a byte that is not a continuation.
    for (std::string_view target : {"/api/catalogs/%ff", "/api/catalogs/%C3%28/heartbeat", "/media/%80/x"}) {
        // Each target gets the one method its route takes (GET for media, POST for heartbeat,
        // DELETE for a catalog), so the request matches and reaches the parameter check instead of
        // getting a 405.
        Response const response = runner.handle(runner.request(target.starts_with("/media")    ? verb::get
                                                               : target.ends_with("heartbeat") ? verb::post
                                                                                               : verb::delete_,
                                                               target));
        EXPECT_EQ(response.message.result_int(), 400u) << target;
        // This 400 is plain text, unlike the JSON error bodies.
        EXPECT_EQ(response.message["content-type"], "text/plain; charset=utf-8");
        EXPECT_TRUE(has_security_headers(response));
    }
}

TEST(Router, AbsoluteFormTargetsAreGuardedByTheirPath)
{
    AppRunner runner;
    // The token check must see the same path the router matches.
    auto const refused = runner.handle(runner.request(verb::get, "http://127.0.0.1:4173/api/directories", {}, false));
    // The guard uses the path split from the absolute-form target, so /api/directories is refused
    // without a token while /api/bootstrap below is served.
    EXPECT_EQ(refused.message.result_int(), 403u);
    auto const served = runner.handle(runner.request(verb::get, "http://127.0.0.1:4173/api/bootstrap", {}, false));
    EXPECT_EQ(served.message.result_int(), 200u);
}

}  // namespace
}  // namespace orvessa::http
