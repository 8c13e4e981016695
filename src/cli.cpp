#include "cli.hpp"

#include "platform/paths.hpp"
#include "version.hpp"

#include <CLI/CLI.hpp>

namespace orvessa {

ParseOutcome parse_command_line(std::vector<std::string> const& argv, std::ostream& out, std::ostream& err)
{
    CLI::App parser{"Local picture and MP4 slideshow. All frontend assets are embedded."};
    // Usage names the program by the file name it was started under, read by the system's
    // path rules (Windows separates with "\" too).
    parser.name(argv.empty() ? std::string("orvessa")
                             : platform::display_name(platform::path_from_text(argv.front())));
    parser.set_version_flag("-V,--version", std::string("orvessa ") + version);

    Args args;
    parser.add_option("--port", args.port)->type_name("PORT")->capture_default_str();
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
    return args;
}

}  // namespace orvessa
