// The whole request path in process: raw bytes through Beast's parser, the guard, the router
// and every handler, over a real folder tree whose links point at a folder outside it. No
// input may crash or hang it, every response must be well-formed, and no byte of the folder
// outside may ever be served.
//
// Inputs may hold placeholders that the target replaces before parsing, so that the fuzzer
// reaches past the guard and the identifier checks: $T the token, $D and $S the identifiers
// of the tree and of its folder "sub", $C the tree's catalog, $0 to $7 its items, $P the
// tree's path and $O the path of the folder outside.
#include "core/catalog_registry.hpp"
#include "http/request_target.hpp"
#include "http/router.hpp"
#include "platform/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json/parse.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace beast_http = boost::beast::http;
using namespace orvessa;

constexpr std::uint16_t port = 4173;
constexpr std::uint64_t max_body_bytes = 2'097'152;
constexpr int max_requests_per_input = 8;

[[noreturn]] void fail(std::string const& why)
{
    std::fprintf(stderr, "pipeline_fuzz: %s\n", why.c_str());
    std::abort();
}

void check(bool condition, char const* why)
{
    if (!condition) fail(why);
}

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(fs::path const& path, std::string const& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The tree served, the folder outside it, and one run of the application over them.
class World {
public:
    World()
    {
        std::string pattern = (fs::temp_directory_path() / "orvessa-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
        base_ = fs::canonical(pattern);
        tree_ = base_ / "tree";
        outside_ = base_ / "outside";

        std::random_device random;
        marker_ = "ORVESSA-OUTSIDE-" + std::to_string(random()) + "-" + std::to_string(random());
        top_power_ = 1;
        for (std::size_t i = 0; i < marker_.size(); ++i) {
            marker_hash_ = marker_hash_ * hash_base + static_cast<unsigned char>(marker_[i]);
            if (i + 1 < marker_.size()) top_power_ *= hash_base;
        }
        std::string secret;
        while (secret.size() < 70'000) secret += marker_ + "\n";
        write_file(outside_ / "secret.jpg", secret);
        write_file(outside_ / "dir" / "inner.jpg", secret);
        write_file(outside_ / "clip.mp4", secret);

        std::string picture;
        for (int i = 0; picture.size() < 100'000; ++i) picture += static_cast<char>('a' + i % 26);
        write_file(tree_ / "a.jpg", picture);
        write_file(tree_ / "clip.mp4", picture.substr(0, 5000));
        write_file(tree_ / "empty.webp", "");
        write_file(tree_ / "sub" / "b.png", "png bytes");
        write_file(tree_ / "deep" / "x" / "y" / "z.gif", "gif bytes");
        fs::create_directories(tree_ / "named.jpg");
        fs::create_symlink(outside_ / "secret.jpg", tree_ / "leak.jpg");
        fs::create_symlink(outside_ / "dir", tree_ / "linked");
        fs::create_symlink("../../outside/clip.mp4", tree_ / "sub" / "up.mp4");
        fs::create_symlink(outside_, tree_ / "sub" / "out");
        if (::mkfifo((tree_ / "fifo.mp4").c_str(), 0644) != 0) fail("mkfifo");
        restart();
    }

    ~World()
    {
        app_.reset();
        pool_.reset();
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    // A fresh run: new token, empty registries, the tree's catalog made again.
    void restart()
    {
        app_.reset();
        if (pool_) pool_->join();
        pool_ = std::make_unique<boost::asio::thread_pool>(2);
        app_ = std::make_unique<http::Router>(http::make_router(AppState::create(tree_, port, *pool_)));
        tree_id_ = app_->state().directory(tree_)->id;
        sub_id_ = app_->state().directory(tree_ / "sub")->id;
        make_catalog();
    }

    // Puts the registries back as they were before an input: catalogs it made are deleted,
    // the tree's catalog is made again if the input deleted it.
    void settle()
    {
        for (auto const& id : created_) app_->state().catalogs().remove(id);
        created_.clear();
        if (!app_->state().catalogs().last_seen(catalog_id_)) make_catalog();
        // Listings of large system folders fill the directory registry; start over well before.
        if (app_->state().directories().size() > 5000) restart();
    }

    std::string expand(std::string_view input) const
    {
        std::string out;
        out.reserve(input.size() + 64);
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (input[i] != '$' || i + 1 == input.size()) {
                out += input[i];
                continue;
            }
            char const c = input[i + 1];
            std::string replacement;
            bool known = true;
            if (c == 'T') {
                replacement = app_->state().token();
            } else if (c == 'D') {
                replacement = tree_id_;
            } else if (c == 'S') {
                replacement = sub_id_;
            } else if (c == 'C') {
                replacement = catalog_id_;
            } else if (c >= '0' && c <= '7') {
                auto const index = static_cast<std::size_t>(c - '0');
                replacement = index < items_.size() ? items_[index].first : std::string("0");
            } else if (c == 'P') {
                replacement = tree_.native();
            } else if (c == 'O') {
                replacement = outside_.native();
            } else {
                known = false;
            }
            if (!known) {
                out += '$';
                continue;
            }
            out += replacement;
            ++i;
        }
        return out;
    }

    http::Response handle(http::Request const& request, std::optional<std::string> body_failure)
    {
        boost::asio::io_context io;
        std::optional<http::Response> response;
        boost::asio::co_spawn(
            io, [&]() -> boost::asio::awaitable<void> { response = co_await app_->handle(request, body_failure); },
            [](std::exception_ptr e) {
                if (e) fail("the handler threw");
            });
        io.run();
        check(response.has_value(), "no response");
        return std::move(*response);
    }

    void note_created(std::string id) { created_.push_back(std::move(id)); }

    // Whether `bytes` hold the marker of the files outside. Compared by a rolling hash, never
    // by memcmp: libFuzzer learns the operands of memcmp and would write the marker into its
    // inputs, which the server then echoes in its answers.
    bool served_outside(std::string_view bytes) const
    {
        std::size_t const n = marker_.size();
        if (bytes.size() < n) return false;
        std::uint64_t hash = 0;
        for (std::size_t i = 0; i < n; ++i) hash = hash * hash_base + static_cast<unsigned char>(bytes[i]);
        for (std::size_t i = n;; ++i) {
            if (hash == marker_hash_) return true;
            if (i == bytes.size()) return false;
            hash = (hash - static_cast<unsigned char>(bytes[i - n]) * top_power_) * hash_base +
                   static_cast<unsigned char>(bytes[i]);
        }
    }
    std::string const* item_name(std::string const& catalog, std::string const& item) const
    {
        if (catalog != catalog_id_) return nullptr;
        for (auto const& [id, name] : items_) {
            if (id == item) return &name;
        }
        return nullptr;
    }
    fs::path const& tree() const { return tree_; }
    fs::path const& outside() const { return outside_; }

private:
    void make_catalog()
    {
        http::Request request{beast_http::verb::post, "/api/catalogs", 11};
        request.set("host", "127.0.0.1:" + std::to_string(port));
        request.set("x-orvessa-token", app_->state().token());
        request.set("content-type", "application/json");
        request.body() = R"({"directoryId":")" + tree_id_ + R"(","recursive":true})";
        request.prepare_payload();
        auto const response = handle(request, std::nullopt);
        check(response.message.result_int() == 200, "the tree's catalog could not be made");
        auto const reply = boost::json::parse(response.message.body()).as_object();
        catalog_id_ = reply.at("catalogId").as_string();
        items_.clear();
        for (auto const& item : reply.at("items").as_array()) {
            items_.emplace_back(item.at("id").as_string(), item.at("name").as_string());
        }
    }

    static constexpr std::uint64_t hash_base = 1'000'003;

    fs::path base_, tree_, outside_;
    std::string marker_;
    std::uint64_t marker_hash_ = 0;
    std::uint64_t top_power_ = 1;  // hash_base to the power of the marker's length - 1
    std::unique_ptr<boost::asio::thread_pool> pool_;
    std::unique_ptr<http::Router> app_;
    std::string tree_id_, sub_id_, catalog_id_;
    std::vector<std::pair<std::string, std::string>> items_;  // id, name
    std::vector<std::string> created_;
};

World* world = nullptr;

bool is_json(beast_http::response<beast_http::string_body> const& message)
{
    return message[beast_http::field::content_type] == "application/json";
}

// What would go out on the wire for this response, checked as a client would read it.
void check_response(World& w, http::Request const& request, http::Response const& response)
{
    auto const& message = response.message;
    unsigned const status = message.result_int();
    static constexpr std::array<unsigned, 10> statuses{200, 204, 206, 400, 403, 404, 405, 416, 422, 429};
    check(std::find(statuses.begin(), statuses.end(), status) != statuses.end(), "unexpected status");
    bool const head = request.method() == beast_http::verb::head;

    std::string body;
    if (response.file) {
        check(status == 200 || status == 206, "file content with a status other than 200 or 206");
        check(response.file->file.native_handle() >= 0, "file content without a file");
        body.resize(static_cast<std::size_t>(response.file->length));
        std::size_t got = 0;
        while (got < body.size()) {
            auto const n = response.file->file.read_at(
                response.file->offset + got, std::as_writable_bytes(std::span(body.data() + got, body.size() - got)));
            check(n && *n > 0, "the file is shorter than promised");
            got += *n;
        }
    } else if (!head) {
        body = message.body();
    }

    std::ostringstream wire;
    wire << message.base() << body;
    std::string const bytes = wire.str();
    if (w.served_outside(bytes)) fail("a byte from outside the tree was served");

    // A client reading the bytes gets exactly one whole response.
    beast_http::response_parser<beast_http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.skip(head);
    boost::beast::error_code ec;
    std::size_t const used = parser.put(boost::asio::buffer(bytes), ec);
    check(!ec || ec == beast_http::error::need_more, "response header does not parse");
    std::size_t total = used;
    while (!ec && !parser.is_done() && total < bytes.size()) {
        total += parser.put(boost::asio::buffer(bytes.data() + total, bytes.size() - total), ec);
    }
    if (!parser.is_done() && !head) {
        parser.put_eof(ec);
    }
    check(parser.is_done(), "response incomplete");
    check(total == bytes.size(), "bytes after the response");
    auto const& parsed = parser.get();
    check(parsed.result_int() == status, "status changed on the wire");
    if (!head) check(parsed.body() == body, "body changed on the wire");

    bool const refused = status == 403;
    bool const stamped = message.count("x-content-type-options") == 1 && message["cache-control"] == "no-store" &&
                         message.count("content-security-policy") == 1 &&
                         message.count("cross-origin-resource-policy") == 1 &&
                         message["referrer-policy"] == "no-referrer";
    check(refused != stamped, "security headers wrong for this status");
    if (refused) {
        check(body == R"({"code":"forbidden","message":"Open the app from its printed local URL."})" || head,
              "refusal body");
    }
    if (status >= 400 && status != 405 && is_json(message) && !head) {
        auto const parsed_body = boost::json::parse(body);
        auto const& object = parsed_body.as_object();
        check(object.size() == 2 && object.at("code").is_string() && object.at("message").is_string(),
              "error body shape");
    }
    if (status == 200 && is_json(message) && !head) {
        check(platform::valid_utf8(body), "JSON answer is not UTF-8");
        auto const parsed_body = boost::json::parse(body);
        check(parsed_body.is_object(), "JSON answer is not an object");
        if (auto const* id = parsed_body.as_object().if_contains("catalogId"))
            w.note_created(std::string(id->as_string()));
    }

    // Media bytes are exactly the bytes of the item's file in the tree.
    if (response.file || ((status == 200 || status == 206) && message.count("accept-ranges") == 1)) {
        std::string_view const path = http::split_target(request.target()).path;
        check(path.starts_with("/media/"), "file content outside the media route");
        std::string_view rest = path.substr(7);
        std::string const catalog(rest.substr(0, rest.find('/')));
        std::string const item(rest.substr(rest.find('/') + 1));
        std::string const* name = w.item_name(catalog, item);
        if (name != nullptr && !head) {
            std::string const whole = read_file(w.tree() / *name);
            // Small files come inline in the message: their place in the file is the one the
            // Content-Range names, or the whole file.
            std::uint64_t offset = 0;
            std::uint64_t length = whole.size();
            if (response.file) {
                offset = response.file->offset;
                length = response.file->length;
            } else if (status == 206) {
                unsigned long long first = 0, last = 0, size = 0;
                std::string const range(message[beast_http::field::content_range]);
                check(std::sscanf(range.c_str(), "bytes %llu-%llu/%llu", &first, &last, &size) == 3 && first <= last &&
                          size == whole.size(),
                      "an inline range without a sound Content-Range");
                offset = first;
                length = last - first + 1;
            }
            check(offset + length <= whole.size(), "range beyond the file");
            check(body == whole.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)),
                  "media bytes differ from the file");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    world = new World();
    // The leak check must see the files outside, and only them.
    check(world->served_outside("x" + read_file(world->outside() / "dir" / "inner.jpg").substr(5, 100)),
          "the leak check misses the files outside");
    check(!world->served_outside(read_file(world->tree() / "a.jpg")), "the leak check sees the tree");
    std::atexit([] { delete world; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    World& w = *world;
    std::string const input = w.expand(std::string_view(reinterpret_cast<char const*>(data), size));
    std::string_view rest = input;
    for (int n = 0; n < max_requests_per_input && !rest.empty(); ++n) {
        beast_http::request_parser<beast_http::string_body> parser;
        parser.body_limit(max_body_bytes);
        parser.eager(true);
        boost::beast::error_code ec;
        std::size_t used = 0;
        while (!parser.is_done()) {
            std::size_t const step = parser.put(boost::asio::buffer(rest.data() + used, rest.size() - used), ec);
            used += step;
            if (ec || step == 0) break;
        }
        std::optional<std::string> body_failure;
        if (ec == beast_http::error::body_limit && parser.is_header_done()) {
            body_failure = "length limit exceeded";
        } else if (ec || !parser.is_done()) {
            break;  // malformed or incomplete: the server answers 400 or waits, and closes
        }
        rest.remove_prefix(used);
        http::Request const request = parser.release();
        http::Response const response = w.handle(request, body_failure);
        check_response(w, request, response);
        if (body_failure || !request.keep_alive()) break;
    }
    w.settle();
    return 0;
}
