/*
 * Builds the server's error values: each factory pairs a status with a fixed code literal and a
 * sentence for the user, body() renders the code and message as compact JSON, and
 * throw_exception_from_error turns an error into a std::runtime_error.
 */
#include "core/api_error.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <stdexcept>

namespace orvessa {

ApiError ApiError::bad(std::string message) { return {400, "invalidRequest", std::move(message)}; }

ApiError ApiError::missing(std::string message) { return {404, "notFound", std::move(message)}; }

ApiError ApiError::capacity(std::string message) { return {429, "capacity", std::move(message)}; }

ApiError ApiError::folder(std::error_code const& error) { return folder(error.message()); }

ApiError ApiError::folder(std::string_view error_text)
{
    std::string message = "Cannot access this folder: ";
    message.append(error_text);
    message.append(". Choose an accessible folder.");
    return {400, "directoryUnavailable", std::move(message)};
}

ApiError ApiError::forbidden() { return {403, "forbidden", "Open the app from its printed local URL."}; }

ApiError ApiError::invalid_range() { return {416, "invalidRange", "Requested range is outside this media file."}; }

ApiError ApiError::scan_limit()
{
    return {422, "scanLimit", "Folder exceeds the scan limit. Choose a narrower folder or disable subfolders."};
}

std::string ApiError::body() const
{
    boost::json::object object;
    object.emplace("code", code);
    object.emplace("message", message);
    return boost::json::serialize(object);
}

// The source location is ignored, and the status and code are dropped; only the message survives
// in the thrown exception.
void throw_exception_from_error(ApiError const& error, boost::source_location const&)
{
    throw std::runtime_error(error.message);
}

}  // namespace orvessa
