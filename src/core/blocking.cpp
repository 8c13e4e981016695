/*
 * Turns a task's captured exception into a one-line reason, adding what() when the exception
 * derives from std::exception.
 */
#include "core/blocking.hpp"

#include <stdexcept>

namespace orvessa {

std::string describe_failure(std::exception_ptr const& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (std::exception const& e) {
        return std::string("background task failed: ") + e.what();
    } catch (...) {
        return "background task failed";
    }
}

}  // namespace orvessa
