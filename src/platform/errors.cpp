/*
 * Gives the program's Errc values a std::error_category of their own, so they travel as
 * std::error_code beside system errors and carry their own messages.
 */
#include "platform/errors.hpp"

#include <string>

namespace orvessa::platform {
namespace {

class Category final : public std::error_category {
public:
    char const* name() const noexcept override { return "orvessa"; }
    std::string message(int value) const override
    {
        switch (static_cast<Errc>(value)) {
        case Errc::absolute_path_required:
            return "An absolute path is required";
        case Errc::parent_traversal:
            return "Parent traversal is not allowed";
        case Errc::invalid_root:
            return "Invalid root";
        case Errc::not_regular_file:
            return "Not a regular file";
        case Errc::folder_moved:
            return "A folder moved during the scan";
        }
        // Reached for a value no case names, such as 0.
        return "Unknown error";
    }
    // Every code maps to invalid_argument, so comparing one with std::errc::invalid_argument is
    // true.
    std::error_condition default_error_condition(int) const noexcept override
    {
        // Every one of them is an invalid input.
        return std::errc::invalid_argument;
    }
};

}  // namespace

std::error_category const& orvessa_category() noexcept
{
    // One instance, built on first use; error codes compare categories by address, so every code
    // must point to this same object.
    static Category const category;
    return category;
}

std::error_code make_error_code(Errc error) noexcept { return {static_cast<int>(error), orvessa_category()}; }

}  // namespace orvessa::platform
