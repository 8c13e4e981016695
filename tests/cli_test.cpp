/*
 * Tests the command-line parser by feeding it argument lists and capturing what it writes to
 * standard output and standard error as strings. The outcome is a variant: Args when the program
 * should run, or an int exit code when it should stop. Successful parses are checked for port,
 * open flag and directory. Help and version must exit with 0 and print to standard output. Every
 * rejected input must exit with 2, leave standard output empty and point to --help on standard
 * error.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace orvessa {
namespace {

// Keeps the outcome together with both captured streams, so a test can check which stream a
// message went to.
struct Parsed {
    ParseOutcome outcome;
    std::string out, err;
};

Parsed parse(std::vector<std::string> arguments)
{
    // A program path is put in front, as argv would have it, so each test lists only the options
    // it checks.
    arguments.insert(arguments.begin(), "/usr/local/bin/orvessa");
    std::ostringstream out, err;
    auto outcome = parse_command_line(arguments, out, err);
    return {outcome, out.str(), err.str()};
}

TEST(CommandLine, Defaults)
{
    auto const parsed = parse({});
    auto const& args = std::get<Args>(parsed.outcome);
    EXPECT_EQ(args.port, 4173);
    EXPECT_FALSE(args.open);
    EXPECT_FALSE(args.directory);
}

TEST(CommandLine, Options)
{
    auto const parsed = parse({"--port", "0", "--open", "--directory", "pictures"});
    auto const& args = std::get<Args>(parsed.outcome);
    EXPECT_EQ(args.port, 0);
    EXPECT_TRUE(args.open);
    EXPECT_EQ(args.directory, "pictures");
    // The value may also be joined to the option with "=", and 65535, the largest port, is
    // accepted.
    EXPECT_EQ(std::get<Args>(parse({"--port=65535"}).outcome).port, 65535);
}

TEST(CommandLine, PortIsADecimalWholeNumberAndNothingElse)
{
    struct Case {
        std::string text;
        int port;  // -1: a command-line error
    };
    // Only plain decimal digits pass: "0" is valid but "00" and "010" are not, and signs, spaces,
    // other bases, exponents and non-ASCII digits are all refused.
    Case const cases[] = {
        {"0", 0},    {"1", 1},     {"4173", 4173},   {"65535", 65535}, {"65536", -1}, {"99999999999", -1},
        {"", -1},    {"0x10", -1}, {"0X10", -1},     {"010", -1},      {"0o17", -1},  {"00", -1},
        {"+80", -1}, {"-0", -1},   {" 80", -1},      {"80 ", -1},      {"80abc", -1}, {"8 0", -1},
        {"1e3", -1}, {"80.0", -1}, {"\xd9\xa8", -1},  // an Arabic-Indic digit
    };
    for (auto const& c : cases) {
        auto const parsed = parse({"--port", c.text});
        if (c.port < 0) {
            ASSERT_TRUE(std::holds_alternative<int>(parsed.outcome)) << '"' << c.text << '"';
            EXPECT_EQ(std::get<int>(parsed.outcome), 2) << c.text;
            // The error must name the option whose value was refused.
            EXPECT_NE(parsed.err.find("--port"), std::string::npos) << parsed.err;
        } else {
            ASSERT_TRUE(std::holds_alternative<Args>(parsed.outcome)) << c.text << ": " << parsed.err;
            EXPECT_EQ(std::get<Args>(parsed.outcome).port, c.port);
        }
    }
}

TEST(CommandLine, ErrorsExitWithTwoAndAHint)
{
    // Out-of-range and negative ports, options missing their value, the short "-p", unknown
    // options and positional arguments all fail.
    for (auto const& arguments : std::vector<std::vector<std::string>>{{"--port", "70000"},
                                                                       {"--port", "abc"},
                                                                       {"--port", "-1"},
                                                                       {"--port"},
                                                                       {"--directory"},
                                                                       {"-p", "80"},
                                                                       {"--unknown"},
                                                                       {"positional"}}) {
        auto const parsed = parse(arguments);
        ASSERT_TRUE(std::holds_alternative<int>(parsed.outcome)) << arguments.front();
        EXPECT_EQ(std::get<int>(parsed.outcome), 2) << arguments.front();
        EXPECT_TRUE(parsed.out.empty());
        EXPECT_NE(parsed.err.find("--help"), std::string::npos) << parsed.err;
    }
}

TEST(CommandLine, HelpAndVersionExitWithZeroOnStandardOutput)
{
    auto const help = parse({"--help"});
    EXPECT_EQ(std::get<int>(help.outcome), 0);
    EXPECT_NE(help.out.find("Local picture and MP4 slideshow. All frontend assets are embedded."), std::string::npos);
    EXPECT_NE(help.out.find("orvessa [OPTIONS]"), std::string::npos);
    EXPECT_NE(help.out.find("--port PORT"), std::string::npos);
    EXPECT_NE(help.out.find("4173"), std::string::npos);
    EXPECT_NE(help.out.find("--open"), std::string::npos);
    EXPECT_NE(help.out.find("--directory DIRECTORY"), std::string::npos);
    EXPECT_EQ(std::get<int>(parse({"-h"}).outcome), 0);

    // The version line, with its newline, must be the whole of standard output.
    for (std::string flag : {"-V", "--version"}) {
        auto const version = parse({flag});
        EXPECT_EQ(std::get<int>(version.outcome), 0);
        EXPECT_EQ(version.out, "orvessa 0.1.0\n");
    }
}

}  // namespace
}  // namespace orvessa
