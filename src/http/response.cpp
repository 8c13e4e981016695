/*
 * Builds the messages the router returns: each sets the status, and prepare_payload fills in the
 * length fields from whatever body was set.
 */
#include "http/response.hpp"

namespace orvessa::http {

namespace beast_http = boost::beast::http;

Response make_response(unsigned status, std::string_view content_type, std::string body)
{
    Response response;
    response.message.result(status);
    response.message.set(beast_http::field::content_type, content_type);
    response.message.body() = std::move(body);
    response.message.prepare_payload();
    return response;
}

Response make_empty_response(unsigned status)
{
    Response response;
    response.message.result(status);
    response.message.prepare_payload();
    return response;
}

Response render(ApiError const& error) { return make_response(error.status, "application/json", error.body()); }

}  // namespace orvessa::http
