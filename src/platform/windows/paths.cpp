// Windows path rules: drive, UNC, verbatim and device prefixes; "\" and "/" both separate
// outside verbatim paths; names are exact UTF-16, compared by code point.
#include "platform/paths.hpp"

#include "platform/windows/wide.hpp"

#include <cstdint>

namespace orvessa::platform {
namespace {

using View = std::wstring_view;

// Which leading form a path has; equality_key writes its ordinal as the key's first character, so
// paths of different kinds never share a key.
enum class PrefixKind { none, drive, unc, verbatim, device };

// One part of a parsed path as the half-open span [begin, end) of the text; a root may be empty,
// as after a UNC share with no separator.
struct Token {
    enum Kind { prefix, root, current, parent, name } kind;
    std::size_t begin;
    std::size_t end;
};

// A path cut into its parts, each a span of the original text.
struct Parsed {
    PrefixKind prefix = PrefixKind::none;
    bool verbatim = false;
    std::vector<View> prefix_fields;  // what prefix equality compares
    std::vector<Token> tokens;
};

bool any_separator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

bool ascii_letter(wchar_t c) noexcept { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// The end of the component that starts at `from`: the next separator, or the end.
std::size_t component_end(View text, std::size_t from, bool verbatim) noexcept
{
    std::size_t i = from;
    while (i < text.size() && !(text[i] == L'\\' || (!verbatim && text[i] == L'/'))) ++i;
    return i;
}

// Fills the prefix kind and fields; returns the prefix's length.
std::size_t parse_prefix(View text, Parsed& parsed)
{
    // Two leading separators start a verbatim, device or UNC prefix; text that fits none of them
    // returns 0, is read as a rooted path without prefix, and never reaches the drive test below.
    if (text.size() >= 2 && any_separator(text[0]) && any_separator(text[1])) {
        if (text.starts_with(L"\\\\?\\")) {
            // Verbatim: handed to the system as written, so only "\" separates.
            parsed.prefix = PrefixKind::verbatim;
            parsed.verbatim = true;
            std::size_t end;
            // For "\\?\UNC\srv\sh\f" the server starts at index 8 and the whole of "UNC\srv\sh"
            // becomes the one prefix field.
            if (text.substr(4).starts_with(L"UNC\\")) {
                std::size_t const server_end = component_end(text, 8, true);
                end = server_end;
                if (server_end < text.size()) {
                    std::size_t const share_end = component_end(text, server_end + 1, true);
                    // An empty share, as in "\\?\UNC\srv\\x", leaves the prefix ending after the
                    // server.
                    if (share_end > server_end + 1) end = share_end;
                }
            } else if (text.size() >= 6 && ascii_letter(text[4]) && text[5] == L':' &&
                       (text.size() == 6 || text[6] == L'\\')) {
                // "\\?\C:\x" ends its prefix at 6, so the field is "C:" and the backslash at 6
                // becomes the root.
                end = 6;
            } else {
                // Any other verbatim prefix is the first component after "\\?\".
                end = component_end(text, 4, true);
            }
            parsed.prefix_fields = {text.substr(4, end - 4)};
            return end;
        }
        // For "\\.\COM1" the field is "COM1"; unlike verbatim paths, "/" still separates here.
        if (text.size() >= 4 && text[2] == L'.' && any_separator(text[3])) {
            parsed.prefix = PrefixKind::device;
            std::size_t const end = component_end(text, 4, false);
            parsed.prefix_fields = {text.substr(4, end - 4)};
            return end;
        }
        // For "\\server\share\dir" the server ends at 8 and the share at 14, giving fields
        // "server" and "share"; "\\server" alone has no share, so it is no prefix and parses as a
        // root followed by the name "server".
        std::size_t const server_end = component_end(text, 2, false);
        if (server_end == 2 || server_end >= text.size()) return 0;
        std::size_t const share_end = component_end(text, server_end + 1, false);
        if (share_end == server_end + 1) return 0;
        parsed.prefix = PrefixKind::unc;
        parsed.prefix_fields = {text.substr(2, server_end - 2),
                                text.substr(server_end + 1, share_end - server_end - 1)};
        return share_end;
    }
    // "C:" with no separator after it is drive-relative; only the letter goes into the prefix
    // fields.
    if (text.size() >= 2 && ascii_letter(text[0]) && text[1] == L':') {
        parsed.prefix = PrefixKind::drive;
        parsed.prefix_fields = {text.substr(0, 1)};
        return 2;
    }
    return 0;
}

Parsed parse(View text)
{
    Parsed parsed;
    std::size_t i = parse_prefix(text, parsed);
    if (i > 0) parsed.tokens.push_back({Token::prefix, 0, i});
    // A separator right after the prefix, or at the very start, is the root; further separators in
    // a row give empty parts that the loop drops.
    bool const separator_follows = i < text.size() && (text[i] == L'\\' || (!parsed.verbatim && text[i] == L'/'));
    if (separator_follows) {
        parsed.tokens.push_back({Token::root, i, i + 1});
        ++i;
    } else if (parsed.prefix == PrefixKind::unc) {
        // A share is a root even when no separator follows it.
        parsed.tokens.push_back({Token::root, i, i});
    }
    while (i < text.size()) {
        std::size_t const end = component_end(text, i, parsed.verbatim);
        View const part = text.substr(i, end - i);
        if (part == L".") {
            // Verbatim paths hand "." to the system as a name of its own; others drop it.
            if (parsed.verbatim) parsed.tokens.push_back({Token::current, i, end});
        } else if (part == L"..") {
            parsed.tokens.push_back({Token::parent, i, end});
        } else if (!part.empty()) {
            parsed.tokens.push_back({Token::name, i, end});
        }
        // Steps past the separator that ended the part; when end reached the text's end the loop
        // stops.
        i = end + 1;
    }
    return parsed;
}

bool has_root(Parsed const& parsed)
{
    for (auto const& token : parsed.tokens) {
        if (token.kind == Token::root) return true;
    }
    return false;
}

// The last name or ".." token, skipping "."; none for a root or an empty path.
std::optional<std::size_t> last_step(Parsed const& parsed)
{
    // Walks back from the end: "." tokens are passed over, and a root or prefix ends the search
    // with nullopt.
    for (std::size_t i = parsed.tokens.size(); i-- > 0;) {
        auto const kind = parsed.tokens[i].kind;
        if (kind == Token::name || kind == Token::parent) return i;
        if (kind != Token::current) return std::nullopt;
    }
    return std::nullopt;
}

// Appends one field so that no two sequences of fields give the same key.
void add_field(NativeName& key, View field)
{
    // The length goes first as two UTF-16 units, high then low, so "ab" adds 0, 2, 'a', 'b' and
    // cannot match "a" followed by "b".
    auto const size = static_cast<std::uint32_t>(field.size());
    key.push_back(static_cast<wchar_t>(size >> 16));
    key.push_back(static_cast<wchar_t>(size & 0xffff));
    key.append(field);
}

}  // namespace

NativePath path_from_text(std::string_view text) { return NativePath(windows::to_utf16(text)); }

bool is_absolute(NativePath const& path)
{
    // A drive path needs a root: "C:\x" is absolute, "C:x" is not, and "\x" has no prefix, so it
    // is relative too.
    Parsed const parsed = parse(path.native());
    switch (parsed.prefix) {
    case PrefixKind::none:
        return false;
    case PrefixKind::drive:
        return has_root(parsed);
    case PrefixKind::unc:
    case PrefixKind::verbatim:
    case PrefixKind::device:
        return true;
    }
    return false;
}

// The prefix is held back and joined into the root: "C:\x" gives root "C:\" and name "x", while
// "/x" gives root "\".
std::vector<Component> split(NativePath const& path)
{
    View const text = path.native();
    Parsed const parsed = parse(text);
    std::vector<Component> components;
    View prefix;
    for (auto const& token : parsed.tokens) {
        View const part = text.substr(token.begin, token.end - token.begin);
        switch (token.kind) {
        case Token::prefix:
            prefix = part;
            break;
        case Token::root:
            // The root is opened by its text with one backslash, whichever separator was typed.
            components.push_back({ComponentKind::root, NativeName(prefix) + L'\\'});
            prefix = {};
            break;
        case Token::current:
            break;
        case Token::parent:
            components.push_back({ComponentKind::parent, NativeName(part)});
            break;
        case Token::name:
            components.push_back({ComponentKind::name, NativeName(part)});
            break;
        }
    }
    // Only a prefix with no root after it, as "C:" in "C:x", becomes a component of its own,
    // placed first.
    if (!prefix.empty()) components.insert(components.begin(), {ComponentKind::prefix, NativeName(prefix)});
    return components;
}

NativeName equality_key(NativePath const& path)
{
    View const text = path.native();
    Parsed const parsed = parse(text);
    NativeName key;
    // "\\srv\sh" (UNC) and "\srv\sh" (no prefix) thus never match; ".." is kept as written, so
    // "a\..\b" and "b" get different keys.
    key.push_back(static_cast<wchar_t>(L'0' + static_cast<int>(parsed.prefix)));
    for (std::size_t i = 0; i < parsed.prefix_fields.size(); ++i) {
        View const field = parsed.prefix_fields[i];
        // A drive letter is the one part of a path compared without regard to case.
        if (parsed.prefix == PrefixKind::drive && field[0] >= L'a' && field[0] <= L'z') {
            wchar_t const upper = static_cast<wchar_t>(field[0] - L'a' + L'A');
            add_field(key, View(&upper, 1));
        } else {
            add_field(key, field);
        }
    }
    // Keeps "C:\x" and "C:x" apart, which have the same fields otherwise.
    add_field(key, has_root(parsed) ? L"\\" : L"");
    for (auto const& token : parsed.tokens) {
        if (token.kind == Token::current || token.kind == Token::parent || token.kind == Token::name) {
            add_field(key, text.substr(token.begin, token.end - token.begin));
        }
    }
    return key;
}

std::optional<NativePath> parent_of(NativePath const& path)
{
    View const text = path.native();
    Parsed const parsed = parse(text);
    auto const last = last_step(parsed);
    if (!last) return std::nullopt;
    // The parent ends where the component before the last one ends, "." components aside.
    for (std::size_t i = *last; i-- > 0;) {
        if (parsed.tokens[i].kind != Token::current)
            return NativePath(NativeName(text.substr(0, parsed.tokens[i].end)));
    }
    return std::nullopt;
}

NativePath join(NativePath const& folder, NativeName const& name)
{
    NativeName text = folder.native();
    // A verbatim folder counts only a trailing backslash, so one ending in "/" still gets "\"
    // added.
    bool const verbatim = text.starts_with(L"\\\\?\\");
    if (!(text.ends_with(L'\\') || (!verbatim && text.ends_with(L'/')))) text += L'\\';
    text += name;
    return NativePath(std::move(text));
}

std::string path_text(NativePath const& path) { return windows::to_utf8(path.native()); }

std::string name_text(NativeName const& name) { return windows::to_utf8(name); }

std::string display_name(NativePath const& path)
{
    View const text = path.native();
    Parsed const parsed = parse(text);
    auto const last = last_step(parsed);
    // Without a final name, as for a root or a path ending in "..", the whole path is shown.
    if (!last || parsed.tokens[*last].kind != Token::name) return path_text(path);
    Token const& token = parsed.tokens[*last];
    return windows::to_utf8(text.substr(token.begin, token.end - token.begin));
}

NativeName join_relative(std::vector<NativeName> const& components)
{
    NativeName text;
    for (auto const& component : components) append_relative(text, component);
    return text;
}

void append_relative(NativeName& path, NativeName const& name)
{
    // The backslash goes only before a second or later part, so join_relative of one component
    // returns it unchanged and of none an empty name.
    if (!path.empty()) path += L'\\';
    path += name;
}

// Names and relative paths sort the same way, by code point, with the backslash between components
// compared like any other character.
bool name_less(NativeName const& a, NativeName const& b) noexcept { return windows::code_point_less(a, b); }

bool relative_less(NativeName const& a, NativeName const& b) noexcept { return windows::code_point_less(a, b); }

}  // namespace orvessa::platform
