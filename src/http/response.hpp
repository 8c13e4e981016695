// What the router hands to a connection: a message, and for file content a stream to send.
#pragma once

#include "core/api_error.hpp"
#include "platform/folder.hpp"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvessa::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// File content to stream after the message's header: `length` bytes from `offset`.
struct FileBody {
    platform::File file;
    std::uint64_t offset;
    std::uint64_t length;
};

struct Response {
    boost::beast::http::response<boost::beast::http::string_body> message;
    // When set, the message's body is empty and its content-length announces this instead.
    std::optional<FileBody> file;
    // The body falls short of its announced length: the connection must close after it.
    bool close_after = false;
};

// A response with a body and its content type; content-length follows from the body.
Response make_response(unsigned status, std::string_view content_type, std::string body);
// A response without a body (204, 405).
Response make_empty_response(unsigned status);
// The rendered error: its status and its JSON body.
Response render(ApiError const& error);

}  // namespace orvessa::http
