// Windows path rules: drive, UNC, verbatim and device prefixes, which path spellings name one
// folder, parents, joins, names that are not valid UTF-16, and the order of names.
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvessa::platform {
namespace {

NativePath p(std::string_view utf8) { return path_from_text(utf8); }

// The components written compactly: <root to open>, [rootless prefix], .. for a parent step.
std::string spelled(std::vector<Component> const& components)
{
    std::string text;
    for (auto const& c : components) {
        if (!text.empty()) text += '|';
        switch (c.kind) {
        case ComponentKind::root:
            text += "<" + name_text(c.text) + ">";
            break;
        case ComponentKind::prefix:
            text += "[" + name_text(c.text) + "]";
            break;
        case ComponentKind::parent:
            text += "..";
            break;
        case ComponentKind::name:
            text += name_text(c.text);
            break;
        }
    }
    return text;
}

TEST(WindowsPaths, PrefixesRootsAndComponents)
{
    struct Case {
        std::string_view path;
        bool absolute;
        std::string_view components;
        std::optional<std::string_view> parent;
        std::string_view name;
    };
    Case const cases[] = {
        {R"(C:\Photos\Trips)", true, R"(<C:\>|Photos|Trips)", R"(C:\Photos)", "Trips"},
        {R"(C:/Photos/Trips/)", true, R"(<C:\>|Photos|Trips)", "C:/Photos", "Trips"},
        {R"(C:\Photos\.\Trips)", true, R"(<C:\>|Photos|Trips)", R"(C:\Photos)", "Trips"},
        {R"(C:\\Photos\\\Trips\\)", true, R"(<C:\>|Photos|Trips)", R"(C:\\Photos)", "Trips"},
        {R"(C:/Photos/)", true, R"(<C:\>|Photos)", "C:/", "Photos"},
        {R"(c:\photos)", true, R"(<c:\>|photos)", R"(c:\)", "photos"},
        {R"(C:\)", true, R"(<C:\>)", std::nullopt, R"(C:\)"},
        {R"(C:/)", true, R"(<C:\>)", std::nullopt, "C:/"},
        {R"(C:\Photos\..\Trips)", true, R"(<C:\>|Photos|..|Trips)", R"(C:\Photos\..)", "Trips"},
        {R"(C:\Photos\..)", true, R"(<C:\>|Photos|..)", R"(C:\Photos)", R"(C:\Photos\..)"},
        // Not absolute: drive-relative, rooted without a drive, relative, empty.
        {"C:Photos", false, "[C:]|Photos", "C:", "Photos"},
        {"C:", false, "[C:]", std::nullopt, "C:"},
        {R"(\Photos)", false, R"(<\>|Photos)", R"(\)", "Photos"},
        {"Photos", false, "Photos", std::nullopt, "Photos"},
        {"", false, "", std::nullopt, ""},
        // A share is a root, with or without the separator after it.
        {R"(\\server\share)", true, R"(<\\server\share\>)", std::nullopt, R"(\\server\share)"},
        {R"(\\server\share\)", true, R"(<\\server\share\>)", std::nullopt, R"(\\server\share\)"},
        {R"(\\server\share\Photos)", true, R"(<\\server\share\>|Photos)", R"(\\server\share\)", "Photos"},
        {"//server/share/Photos", true, R"(<//server/share\>|Photos)", "//server/share/", "Photos"},
        {R"(\\server)", false, R"(<\>|server)", R"(\)", "server"},
        // Verbatim: only "\" separates, and the prefix alone has no root.
        {R"(\\?\C:)", true, R"([\\?\C:])", std::nullopt, R"(\\?\C:)"},
        {R"(\\?\C:\)", true, R"(<\\?\C:\>)", std::nullopt, R"(\\?\C:\)"},
        {R"(\\?\C:\Photos/Trips)", true, R"(<\\?\C:\>|Photos/Trips)", R"(\\?\C:\)", "Photos/Trips"},
        {R"(\\?\C:\Photos\.\Trips)", true, R"(<\\?\C:\>|Photos|Trips)", R"(\\?\C:\Photos)", "Trips"},
        {R"(\\?\UNC\server\share)", true, R"([\\?\UNC\server\share])", std::nullopt, R"(\\?\UNC\server\share)"},
        {R"(\\?\UNC\server\share\Photos)", true, R"(<\\?\UNC\server\share\>|Photos)", R"(\\?\UNC\server\share\)",
         "Photos"},
        {R"(\\?\Volume{1}\Photos)", true, R"(<\\?\Volume{1}\>|Photos)", R"(\\?\Volume{1}\)", "Photos"},
        {R"(\\?\)", true, R"([\\?\])", std::nullopt, R"(\\?\)"},
        // Device paths.
        {R"(\\.\C:\Photos)", true, R"(<\\.\C:\>|Photos)", R"(\\.\C:\)", "Photos"},
        {"//./C:/Photos", true, R"(<//./C:\>|Photos)", "//./C:/", "Photos"},
        {R"(\\.\C:)", true, R"([\\.\C:])", std::nullopt, R"(\\.\C:)"},
    };
    for (auto const& c : cases) {
        NativePath const path = p(c.path);
        EXPECT_EQ(is_absolute(path), c.absolute) << c.path;
        EXPECT_EQ(spelled(split(path)), c.components) << c.path;
        auto const parent = parent_of(path);
        EXPECT_EQ(parent.has_value(), c.parent.has_value()) << c.path;
        if (parent && c.parent) {
            EXPECT_EQ(path_text(*parent), *c.parent) << c.path;
        }
        EXPECT_EQ(display_name(path), c.name) << c.path;
    }
}

TEST(WindowsPaths, EqualityComparesDriveLettersWithoutCaseAndEverythingElseExactly)
{
    auto const key = [](std::string_view path) { return equality_key(p(path)); };
    auto const same = [&](std::string_view a, std::string_view b) { EXPECT_EQ(key(a), key(b)) << a << " = " << b; };
    auto const differ = [&](std::string_view a, std::string_view b) { EXPECT_NE(key(a), key(b)) << a << " != " << b; };

    for (std::string_view spelling :
         {R"(C:/Photos/Trips/)", R"(C:\Photos\.\Trips)", R"(c:\Photos\Trips)", R"(C:\\Photos//Trips\.)"}) {
        same(spelling, R"(C:\Photos\Trips)");
    }
    for (std::string_view other :
         {R"(C:\photos\trips)", R"(C:\Photos\trips)", R"(D:\Photos\Trips)", R"(C:Photos\Trips)", R"(\Photos\Trips)",
          R"(C:\Photos)", R"(C:\Photos\Trips\..)", R"(C:\Photos\Trips\x)", R"(C:\PhotosTrips)", R"(C:\Photos\Trips )",
          R"(\\?\C:\Photos\Trips)", R"(\\.\C:\Photos\Trips)", R"(\\C\share\Photos\Trips)"}) {
        differ(other, R"(C:\Photos\Trips)");
    }
    same(R"(C:\)", "c:/");
    differ(R"(C:\)", "C:");
    differ(R"(\\?\C:\)", R"(\\?\C:)");

    // A share root needs no separator; server and share names compare exactly.
    same(R"(\\server\share)", R"(\\server\share\)");
    same(R"(\\server\share\Photos)", "//server/share/Photos/");
    differ(R"(\\server\share)", R"(\\Server\share)");
    differ(R"(\\server\share)", R"(\\server\Share)");

    // Verbatim prefixes compare exactly, and in a verbatim path "/" and "." are names.
    differ(R"(\\?\C:\Photos)", R"(\\?\c:\Photos)");
    differ(R"(\\?\C:\Photos\.)", R"(\\?\C:\Photos)");
    differ(R"(\\?\C:\a/b)", R"(\\?\C:\a\b)");
    same(R"(\\?\UNC\server\share\Photos)", R"(\\?\UNC\server\share\Photos\)");
    differ(R"(\\?\UNC\server\share\Photos)", R"(\\server\share\Photos)");
    same(R"(\\.\C:\Photos)", "//./C:/Photos");

    // Parts are kept apart: a name cannot pass for a prefix's field.
    differ(R"(\\?\UNC\s\\R)", R"(\\?\UNC\s\R)");
    // Names that differ only where they are not valid UTF-16 are different folders.
    EXPECT_NE(equality_key(NativePath(L"C:\\a\xd800")), equality_key(NativePath(L"C:\\a\xfffd")));
}

TEST(WindowsPaths, JoinAddsABackslashUnlessTheFolderEndsInASeparator)
{
    EXPECT_EQ(join(p(R"(C:\Photos)"), L"Trips").native(), L"C:\\Photos\\Trips");
    EXPECT_EQ(join(p("C:/Photos/"), L"Trips").native(), L"C:/Photos/Trips");
    EXPECT_EQ(join(p(R"(C:\)"), L"Photos").native(), L"C:\\Photos");
    EXPECT_EQ(join(p(R"(\\server\share)"), L"Photos").native(), L"\\\\server\\share\\Photos");
    // "/" is part of a name in a verbatim path, not a separator.
    EXPECT_EQ(join(p(R"(\\?\C:\a/)"), L"b").native(), L"\\\\?\\C:\\a/\\b");
    EXPECT_EQ(join_relative({L"Trips", L"Summer", L"beach.jpg"}), L"Trips\\Summer\\beach.jpg");
}

TEST(WindowsPaths, TextIsUtf8AndALoneSurrogateShowsAsReplacement)
{
    EXPECT_EQ(path_from_text("C:\\\xc3\x84pfel\\\xf0\x9f\x98\x80").native(), L"C:\\\x00c4pfel\\\xd83d\xde00");
    EXPECT_EQ(path_text(NativePath(L"C:\\\x00c4pfel\\\xd83d\xde00")), "C:\\\xc3\x84pfel\\\xf0\x9f\x98\x80");
    // Invalid UTF-8 typed by a client becomes U+FFFD before it reaches the system.
    EXPECT_EQ(path_from_text("C:\\a\xff").native(), L"C:\\a\xfffd");

    NativePath const odd(std::wstring(L"C:\\a\xd800\\b\xdc00\xd800"));
    EXPECT_EQ(path_text(odd), "C:\\a\xef\xbf\xbd\\b\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(display_name(odd), "b\xef\xbf\xbd\xef\xbf\xbd");
    // The exact form stays what is opened.
    EXPECT_EQ(split(odd).back().text, std::wstring(L"b\xdc00\xd800"));
}

TEST(WindowsPaths, NamesAndRelativePathsSortByCodePoint)
{
    std::vector<NativeName> names{L"banana", L"\x00c4pfel", L"apple9", L"Cherry", L"apple10"};
    std::sort(names.begin(), names.end(), name_less);
    EXPECT_EQ(names, (std::vector<NativeName>{L"Cherry", L"apple10", L"apple9", L"banana", L"\x00c4pfel"}));

    // A character beyond U+FFFF comes after U+FF21, although its first UTF-16 unit is smaller.
    EXPECT_TRUE(name_less(L"\xff21", L"\xd83d\xde00"));
    EXPECT_FALSE(name_less(L"\xd83d\xde00", L"\xff21"));
    // A lone surrogate sorts as its own code point, as its WTF-8 bytes would.
    EXPECT_TRUE(name_less(L"\xd7ff", L"\xd800"));
    EXPECT_TRUE(name_less(L"\xd800", L"\xe000"));

    std::vector<NativePath> items{p("a b.jpg"), p("a.jpg"),  p(R"(a\z.jpg)"),  p("B.jpg"),
                                  p("2.jpg"),   p("10.jpg"), p(R"(a\b\c.jpg)")};
    std::sort(items.begin(), items.end(), relative_less);
    std::vector<std::string> order;
    for (auto const& item : items) order.push_back(path_text(item));
    EXPECT_EQ(order,
              (std::vector<std::string>{"10.jpg", "2.jpg", "B.jpg", R"(a\b\c.jpg)", R"(a\z.jpg)", "a b.jpg", "a.jpg"}));
}

}  // namespace
}  // namespace orvessa::platform
