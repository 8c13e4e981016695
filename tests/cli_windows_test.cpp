// The command line on Windows: the program is named by its file, after the last "\" or "/",
// whatever characters that name holds.
#include "cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace orvessa {
namespace {

TEST(WindowsCommandLine, UsageNamesTheProgramByItsFileName)
{
    for (std::string const program :
         {"C:\\Users\\J\xc3\xbcrgen\\\xc3\xb6rvessa.exe", "D:/tools/\xc3\xb6rvessa.exe", "\xc3\xb6rvessa.exe"}) {
        std::ostringstream out, err;
        auto const outcome = parse_command_line({program, "--help"}, out, err);
        EXPECT_EQ(std::get<int>(outcome), 0);
        EXPECT_NE(out.str().find("Usage: \xc3\xb6rvessa.exe [OPTIONS]"), std::string::npos) << program << out.str();
    }
}

}  // namespace
}  // namespace orvessa
