// POSIX path rules: splitting, equality, parents, joins and display names.
#include "platform/paths.hpp"

#include <gtest/gtest.h>

namespace orvessa::platform {
namespace {

// The components written compactly: "/" for the root, ".." for a parent step, names as they are.
std::string spelled(std::vector<Component> const& components)
{
    // Joins the components with '|' so that a whole split can be compared as one string; an empty
    // split gives "", which matches the empty-path case.
    std::string text;
    for (auto const& c : components) {
        if (!text.empty()) text += '|';
        // Root and parent steps are written as "<root>" and "<up>" so they cannot be mistaken for
        // a name spelled the same way.
        text += c.kind == ComponentKind::root ? "<root>" : c.kind == ComponentKind::parent ? "<up>" : c.text;
    }
    return text;
}

TEST(Paths, SplitParentAndNameByThePosixRules)
{
    // Each row gives one path with its expected absoluteness, its spelled components, its parent
    // (nullopt when it has none) and its display name.
    struct Case {
        std::string_view path;
        bool absolute;
        std::string_view components;
        std::optional<std::string_view> parent;
        std::string_view name;
    };
    // Doubled slashes, trailing slashes and "." are dropped: "/photos//trips/" splits like
    // "/photos/trips". "/" and "//" have no parent and keep their spelling as their name.
    Case const cases[] = {
        {"/photos/trips", true, "<root>|photos|trips", "/photos", "trips"},
        {"/photos//trips/", true, "<root>|photos|trips", "/photos", "trips"},
        {"/photos/./trips", true, "<root>|photos|trips", "/photos", "trips"},
        {"/photos/trips/.", true, "<root>|photos|trips", "/photos", "trips"},
        {"/photos/trips///", true, "<root>|photos|trips", "/photos", "trips"},
        {"//photos", true, "<root>|photos", "/", "photos"},
        {"/photos", true, "<root>|photos", "/", "photos"},
        {"/photos/", true, "<root>|photos", "/", "photos"},
        {"/", true, "<root>", std::nullopt, "/"},
        {"//", true, "<root>", std::nullopt, "//"},
        {"/.", true, "<root>", std::nullopt, "/."},
        // ".." is never resolved: it stays a component, and a path ending in it has no name.
        {"/photos/../trips", true, "<root>|photos|<up>|trips", "/photos/..", "trips"},
        {"/photos/..", true, "<root>|photos|<up>", "/photos", "/photos/.."},
        {"photos/trips", false, "photos|trips", "photos", "trips"},
        {"~/photos", false, "~|photos", "~", "photos"},
        {"", false, "", std::nullopt, ""},
        {"Ä\xff", false, "Ä\xff", std::nullopt, "Ä\xef\xbf\xbd"},
    };
    for (auto const& c : cases) {
        NativePath const path{std::string(c.path)};
        EXPECT_EQ(is_absolute(path), c.absolute) << c.path;
        EXPECT_EQ(spelled(split(path)), c.components) << c.path;
        auto const parent = parent_of(path);
        // Presence is checked on its own so that a missing or unexpected parent fails here and is
        // never dereferenced below.
        EXPECT_EQ(parent.has_value(), c.parent.has_value()) << c.path;
        if (parent && c.parent) {
            // The raw native string is compared, so the parent keeps its own spelling: for
            // "/photos/../trips" it is "/photos/..".
            EXPECT_EQ(parent->native(), *c.parent) << c.path;
        }
        EXPECT_EQ(display_name(path), c.name) << c.path;
    }
}

TEST(Paths, EqualityIgnoresSpellingButNotCase)
{
    auto const key = [](std::string_view p) { return equality_key(NativePath{std::string(p)}); };
    // These spellings differ only by doubled slashes, "." or a trailing slash, so each must give
    // the same key.
    for (std::string_view same : {"/photos//trips/", "/photos/./trips", "//photos/trips/.", "/photos/trips"}) {
        EXPECT_EQ(key(same), key("/photos/trips")) << same;
    }
    // These differ by case, a trailing "..", a missing or extra component, being relative, a
    // trailing space or a moved slash, and each must give a different key.
    std::string_view const different[] = {
        "/Photos/trips", "/photos/Trips",  "/photos/trips/..", "/photos",        "/photos/trips/x",
        "photos/trips",  "/photos/trips ", "/photostrips",     "/photos/tri/ps",
    };
    for (std::string_view other : different) EXPECT_NE(key(other), key("/photos/trips")) << other;
    EXPECT_EQ(key("/"), key("//"));
    // The empty path is relative and has no components, so its key must differ from the root's.
    EXPECT_NE(key("/"), key(""));
    // Names are bytes: a name that is not UTF-8 is still told apart from its U+FFFD form.
    EXPECT_NE(key("/a\xff"), key("/a\xef\xbf\xbd"));
}

TEST(Paths, JoinAddsOneSeparatorAndTextIsLossy)
{
    // Join adds exactly one separator: a base that ends in a slash, or the root itself, does not
    // get a second one.
    EXPECT_EQ(join(NativePath("/photos"), "trips").native(), "/photos/trips");
    EXPECT_EQ(join(NativePath("/photos/"), "trips").native(), "/photos/trips");
    EXPECT_EQ(join(NativePath("/"), "photos").native(), "/photos");
    // Join works on raw bytes, so the byte that is not UTF-8 is kept as it is.
    EXPECT_EQ(join(NativePath("/a\xff"), "b").native(), "/a\xff/b");
    EXPECT_EQ(path_text(NativePath("/a\xff/b")), "/a\xef\xbf\xbd/b");
    EXPECT_EQ(name_text("\xc3\x28"), "\xef\xbf\xbd(");
}

}  // namespace
}  // namespace orvessa::platform
