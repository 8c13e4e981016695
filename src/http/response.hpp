// What the router hands to a connection: a message, and for file content a stream to send.
#pragma once

#include "http/api_error.hpp"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string>
#include <string_view>

namespace orvessa::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct Response {
    boost::beast::http::response<boost::beast::http::string_body> message;
};

// A response with a body and its content type; content-length follows from the body.
Response make_response(unsigned status, std::string_view content_type, std::string body);
// A response without a body (204, 405).
Response make_empty_response(unsigned status);
// The rendered error: its status and its JSON body.
Response render(ApiError const& error);

}  // namespace orvessa::http
