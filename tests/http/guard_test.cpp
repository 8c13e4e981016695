#include "http/guard.hpp"

#include "support/page_policy.hpp"

#include <boost/beast/http/fields.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace orvessa::http {
namespace {

constexpr std::uint16_t port = 4173;
// Its halves differ, so that a comparison of only a part of it cannot pass for the whole.
constexpr std::string_view token = "0123456789abcdeffedcba9876543210";

struct Case {
    char const* what;
    GuardInput input;
    bool admitted;
};

// The baseline request comes from the page itself, with the right host and token and no origin or
// fetch site.
GuardInput page(std::string_view path) { return {"127.0.0.1:4173", std::nullopt, std::nullopt, token, path}; }

GuardInput with_host(std::optional<std::string_view> host)
{
    auto input = page("/");
    input.host = host;
    return input;
}

TEST(Guard, Decisions)
{
    auto origin = [](std::string_view host, std::string_view value) {
        auto input = page("/");
        input.host = host;
        input.origin = value;
        return input;
    };
    auto site = [](std::string_view value) {
        auto input = page("/");
        input.fetch_site = value;
        return input;
    };
    auto api = [](std::string_view path, std::optional<std::string_view> sent) {
        auto input = page(path);
        input.token = sent;
        return input;
    };
    // Each wrong token differs from the real one in a single way: upper case, a repeated half, the
    // last or the 17th character, one character fewer or more, or the first half alone. So a check
    // that ignored case, compared only a prefix, or compared one half would fail here. "/api" and
    // "/apix" pass without a token because only paths below /api/ need one.
    Case const cases[] = {
        {"page host", page("/"), true},
        {"localhost host", with_host("localhost:4173"), true},
        {"no host", with_host(std::nullopt), false},
        {"host in capitals", with_host("LOCALHOST:4173"), false},
        {"host without port", with_host("127.0.0.1"), false},
        {"ipv6 host", with_host("[::1]:4173"), false},
        {"other port", with_host("127.0.0.1:4174"), false},
        {"host with trailing blank", with_host("127.0.0.1:4173 "), false},
        {"host with byte above 0x7e", with_host("127.0.0.1:4173\x80"), false},
        {"own origin", origin("127.0.0.1:4173", "http://127.0.0.1:4173"), true},
        {"origin of the other local name", origin("localhost:4173", "http://127.0.0.1:4173"), false},
        {"origin matching localhost", origin("localhost:4173", "http://localhost:4173"), true},
        {"null origin", origin("127.0.0.1:4173", "null"), false},
        {"https origin", origin("127.0.0.1:4173", "https://127.0.0.1:4173"), false},
        {"foreign origin", origin("127.0.0.1:4173", "http://evil.example"), false},
        {"same-origin fetch", site("same-origin"), true},
        {"direct navigation", site("none"), true},
        {"same-site fetch", site("same-site"), false},
        {"cross-site fetch", site("cross-site"), false},
        {"fetch site in other case", site("Same-Origin"), false},
        {"bootstrap without token", api("/api/bootstrap", std::nullopt), true},
        {"api with token", api("/api/directories", token), true},
        {"api without token", api("/api/directories", std::nullopt), false},
        {"api with wrong token", api("/api/directories", "00000000000000000000000000000000"), false},
        {"api with upper-case token", api("/api/directories", "0123456789ABCDEFFEDCBA9876543210"), false},
        {"api with the first half of the token twice", api("/api/directories", "0123456789abcdef0123456789abcdef"),
         false},
        {"api with a token wrong in its last character", api("/api/directories", "0123456789abcdeffedcba9876543211"),
         false},
        {"api with a token wrong in its 17th character", api("/api/directories", "0123456789abcdefeedcba9876543210"),
         false},
        {"api with the token less its last character", api("/api/directories", "0123456789abcdeffedcba987654321"),
         false},
        {"api with the token and one character more", api("/api/directories", "0123456789abcdeffedcba98765432100"),
         false},
        {"api with the first half of the token", api("/api/directories", "0123456789abcdef"), false},
        {"api with empty token", api("/api/catalogs", ""), false},
        {"api below bootstrap", api("/api/bootstrap/x", std::nullopt), false},
        {"unknown api path needs token", api("/api/unknown", std::nullopt), false},
        {"api without slash", api("/api", std::nullopt), true},
        {"apix", api("/apix", std::nullopt), true},
        {"media needs no token", api("/media/a/b", std::nullopt), true},
    };
    for (auto const& c : cases) EXPECT_EQ(admits(port, token, c.input), c.admitted) << c.what;
}

TEST(Guard, StampsFiveHeadersReplacingEarlierValues)
{
    // Content-Type must survive untouched, while Cache-Control must be replaced by no-store and
    // appear only once.
    boost::beast::http::fields headers;
    headers.set("Content-Type", "text/html");
    headers.set("Cache-Control", "max-age=60");
    stamp_security_headers(headers);
    std::vector<std::string> seen;
    std::string policy;
    for (auto const& field : headers) {
        std::string const name(field.name_string());
        // The policy is kept aside and checked by page_policy_faults instead of being spelled out
        // in the expected list.
        if (name == "content-security-policy") policy = field.value();
        seen.push_back(name + ": " +
                       (name == "content-security-policy" ? "(checked below)" : std::string(field.value())));
    }
    std::vector<std::string> const expected{
        "Content-Type: text/html",
        "x-content-type-options: nosniff",
        "referrer-policy: no-referrer",
        "cross-origin-resource-policy: same-origin",
        "content-security-policy: (checked below)",
        "cache-control: no-store",
    };
    // Order is compared too: the four new headers in sequence, then cache-control, which set() has
    // moved after them.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(testing::page_policy_faults(policy), std::vector<std::string>{}) << policy;
}

// The policy check above fails a policy that lets the page load or be loaded more widely.
TEST(Guard, AWeakenedPolicyFailsThePolicyCheck)
{
    // sent is the policy as stamped. Each weakening changes one part of it, and the lambda throws
    // if that part is absent, so a reworded policy fails the test instead of leaving a case that
    // weakens nothing.
    std::string const sent(content_security_policy);
    auto weakened = [&](std::string_view part, std::string_view replacement) {
        std::string policy = sent;
        auto const at = policy.find(part);
        if (at == std::string::npos) throw std::logic_error("the policy has no " + std::string(part));
        return policy.replace(at, part.size(), replacement);
    };
    struct Weakening {
        char const* what;
        std::string policy;
    };
    // Besides replaced directives, the cases cover a wider directive placed before the original,
    // one appended after it, and an empty policy.
    Weakening const cases[] = {
        {"anything by default", weakened("default-src 'self'", "default-src *")},
        {"eval", weakened("script-src 'self'", "script-src 'self' 'unsafe-eval'")},
        {"scripts from anywhere", weakened("script-src 'self'", "script-src * 'self'")},
        {"scripts from data: URLs", weakened("script-src 'self'", "script-src 'self' data:")},
        {"fetches to any host", weakened("connect-src 'self'", "connect-src 'self' http:")},
        {"plug-ins", weakened("object-src 'none'", "object-src 'self'")},
        {"framing by any site", weakened("frame-ancestors 'none'; ", "")},
        {"a <base> element", weakened("base-uri 'none'", "base-uri 'self'")},
        {"pictures from anywhere", weakened("img-src 'self'", "img-src https:")},
        {"an earlier, wider directive", "script-src *; " + sent},
        {"a wider directive added", sent + "; worker-src *"},
        {"no policy", ""},
    };
    // A non-empty fault list is enough; which fault is reported is not checked.
    for (auto const& c : cases) EXPECT_NE(testing::page_policy_faults(c.policy), std::vector<std::string>{}) << c.what;
}

}  // namespace
}  // namespace orvessa::http
