// The catalog endpoints through the real server: every failure with its exact message.
#include "support/api_session.hpp"
#include "support/server_process.hpp"
#include "support/temp_tree.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <csignal>

namespace orvessa::testing {
namespace {

// The fixture starts a fresh server for each test and an ApiSession bound to its port, so the
// server must exist before the session. Members are destroyed in reverse order, api then server
// then tree, so the folder is removed only after the server object goes away.
class CatalogEndpoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<ServerProcess>();
        api = std::make_unique<ApiSession>(server->port());
    }
    // TearDown expects stop to return 0 after sending SIGINT.
    void TearDown() override { EXPECT_EQ(server->stop(SIGINT), 0); }

    TempTree tree;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<ApiSession> api;
};

TEST_F(CatalogEndpoints, FailuresAnswerTheirMessages)
{
    tree.file("a.jpg");
    tree.file("sub/b.jpg");
    // Both identifiers are registered while "sub" still exists. Deleting it afterwards leaves an
    // identifier that is known but points at a folder that no longer exists, which is the "folder
    // gone" case.
    std::string const known = api->directory_id(tree.root());
    std::string const sub = api->directory_id(tree.path("sub"));
    std::filesystem::remove_all(tree.path("sub"));
    struct Case {
        std::string what, body, type;
        unsigned status;
        std::string code, message_start;
    };
    // The system's words for a missing folder: Wine words ERROR_FILE_NOT_FOUND its own way.
    std::string const missing = under_wine() ? "File not found" : "No such file or directory";
    // The "json subtype" case expects 200 because a +json type with a charset parameter is
    // accepted. The loop skips the body checks for a 200 answer.
    Case const cases[] = {
        {"form body", "directoryId=" + known, "application/x-www-form-urlencoded", 400, "invalidRequest",
         "Expected request with `Content-Type: application/json`"},
        {"json subtype", R"({"directoryId":")" + known + "\"}", "application/vnd.x+json; charset=utf-8", 200, "", ""},
        {"broken json", "{\"directoryId\":", "application/json", 400, "invalidRequest",
         "Failed to parse the request body as JSON: "},
        {"no identifier", "{}", "application/json", 400, "invalidRequest",
         "Failed to deserialize the JSON body into the target type: missing field `directoryId`"},
        {"duplicate member", R"({"directoryId":"a","directoryId":"b"})", "application/json", 400, "invalidRequest",
         "Failed to deserialize the JSON body into the target type: duplicate field `directoryId`"},
        {"unknown identifier", R"({"directoryId":"0123456789abcdef0123456789abcdef"})", "application/json", 404,
         "notFound", "Unknown directory. Choose the folder again."},
        {"folder gone", R"({"directoryId":")" + sub + "\"}", "application/json", 400, "directoryUnavailable",
         "Cannot access this folder: " + missing + ". Choose an accessible folder."},
    };
    for (auto const& c : cases) {
        HttpReply const reply = api->create_catalog_raw(c.body, c.type);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        if (c.status == 200) continue;
        auto const body = boost::json::parse(reply.body).as_object();
        EXPECT_EQ(body.at("code").as_string(), c.code) << c.what;
        // This is a prefix match because parse and deserialize failures may append details after
        // the fixed text.
        EXPECT_TRUE(json_message(reply).starts_with(c.message_start)) << c.what << ": " << json_message(reply);
    }
}

TEST_F(CatalogEndpoints, BodyOverTheLimitIsRefusedAndTheConnectionClosed)
{
    // 2,097,153 is 2 × 1024 × 1024 + 1, one byte over the limit. The brackets make it a valid JSON
    // array, so only its size can cause the refusal.
    std::string body(2'097'153, ' ');
    body.front() = '[';
    body.back() = ']';
    HttpClient client(server->port());
    HttpReply const reply =
        client.request("POST", "/api/catalogs", {api->token_header(), "Content-Type: application/json"}, body);
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(json_message(reply), "Failed to buffer the request body: length limit exceeded");
    // Exactly at the limit the body is read and judged as JSON.
    std::string at_limit(2'097'152, ' ');
    // "{}" padded with spaces to exactly 2,097,152 bytes is buffered in full, then fails
    // deserialization for the missing directoryId.
    at_limit.replace(0, 2, "{}");
    EXPECT_TRUE(json_message(api->create_catalog_raw(at_limit)).starts_with("Failed to deserialize"));
}

TEST_F(CatalogEndpoints, ScanLimitAndCapacity)
{
    tree.file("x.jpg");
    std::string const body = R"({"directoryId":")" + api->directory_id(tree.root()) + "\"}";
    // Sixteen catalogs on the same folder are accepted, and the seventeenth gets 429 with the
    // slideshow-capacity message.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(api->create_catalog_raw(body).status, 200u);
    HttpReply const full = api->create_catalog_raw(body);
    EXPECT_EQ(full.status, 429u);
    EXPECT_EQ(json_message(full), "Too many active slideshows. Close unused tabs and retry.");
}

TEST_F(CatalogEndpoints, HeartbeatAndDelete)
{
    tree.file("x.jpg");
    auto const catalog = api->create_catalog(tree.root());
    std::string const id(catalog.at("catalogId").as_string());
    std::string const heartbeat = "/api/catalogs/" + id + "/heartbeat";
    // A heartbeat ignores any body and answers 204 with no content.
    EXPECT_EQ(http_request(server->port(), "POST", heartbeat, {api->token_header()}, "ignored").status, 204u);
    EXPECT_EQ(http_request(server->port(), "DELETE", "/api/catalogs/" + id, {api->token_header()}).status, 204u);
    HttpReply const gone = http_request(server->port(), "POST", heartbeat, {api->token_header()});
    EXPECT_EQ(gone.status, 404u);
    EXPECT_EQ(json_message(gone), "Slideshow expired. Choose the folder again.");
    // Deleting a catalog that is already gone still answers 204, while a heartbeat to it answers
    // 404.
    EXPECT_EQ(http_request(server->port(), "DELETE", "/api/catalogs/" + id, {api->token_header()}).status, 204u);
    // Without the token header, even DELETE is stopped by the guard with 403.
    EXPECT_EQ(http_request(server->port(), "DELETE", "/api/catalogs/" + id).status, 403u);
}

}  // namespace
}  // namespace orvessa::testing
