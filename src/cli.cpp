#include "cli.hpp"

#include "platform/paths.hpp"
#include "version.hpp"

#include <CLI/CLI.hpp>

#include <charconv>

namespace orvessa {
namespace {

// A port is written in decimal digits alone: the parser's own integer reading would also take
// "0x10" (port 16), an empty value or a sign. A leading zero reads as an octal spelling.
std::optional<std::uint16_t> decimal_port(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text.front() == '0') || text.front() == '+') return std::nullopt;
    std::uint16_t port = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return port;
}

}  // namespace

ParseOutcome parse_command_line(std::vector<std::string> const& argv, std::ostream& out, std::ostream& err)
{
    CLI::App parser{"Local picture and MP4 slideshow. All frontend assets are embedded."};
    // Usage names the program by the file name it was started under, read by the system's
    // path rules (Windows separates with "\" too).
    parser.name(argv.empty() ? std::string("orvessa") : platform::display_name(platform::path_from_text(argv.front())));
    parser.set_version_flag("-V,--version", std::string("orvessa ") + version);

    Args args;
    std::string port_text = std::to_string(args.port);
    parser.add_option("--port", port_text)
        ->type_name("PORT")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& value) {
                return decimal_port(value) ? std::string() : "a port is a decimal whole number from 0 to 65535";
            },
            "", ""));
    parser.add_flag("--open", args.open);
    parser.add_option("--directory", args.directory)->type_name("DIRECTORY");

    std::vector<std::string> reversed(argv.rbegin(), argv.rend());
    if (!reversed.empty()) reversed.pop_back();  // the program name
    try {
        parser.parse(reversed);
    } catch (CLI::ParseError const& error) {
        int const status = parser.exit(error, out, err);
        return status == static_cast<int>(CLI::ExitCodes::Success) ? 0 : 2;
    }
    args.port = *decimal_port(port_text);
    return args;
}

}  // namespace orvessa
