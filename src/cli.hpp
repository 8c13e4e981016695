// The command line: three options, help and version.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvessa {

struct Args {
    std::uint16_t port = 4173;
    bool open = false;
    std::optional<std::string> directory;
};

// Either the parsed arguments, or the exit status to end with after help, version (0) or a
// command-line error (2), whose texts have then been written to `out` and `err`.
using ParseOutcome = std::variant<Args, int>;

ParseOutcome parse_command_line(std::vector<std::string> const& argv, std::ostream& out, std::ostream& err);

}  // namespace orvessa
