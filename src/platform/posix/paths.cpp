// POSIX path rules: "/" is the root and the only separator; names are exact bytes.
#include "platform/paths.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <string_view>

namespace orvessa::platform {
namespace {

// Drops trailing separators and "." components, keeping a leading root.
std::string_view trim_end(std::string_view text)
{
    // Each pass drops one byte: "a/b/./" becomes "a/b/.", then "a/b/" (only the dot of "/." goes),
    // then "a/b"; a lone "/" stays.
    for (;;) {
        if (text.size() > 1 && text.back() == '/') {
            text.remove_suffix(1);
        } else if (text.size() >= 2 && text.ends_with("/.")) {
            text.remove_suffix(1);
        } else {
            return text;
        }
    }
}

}  // namespace

NativePath path_from_text(std::string_view text) { return NativePath(std::string(text)); }

bool is_absolute(NativePath const& path) { return path.native().starts_with('/'); }

std::vector<Component> split(NativePath const& path)
{
    std::string_view text = path.native();
    std::vector<Component> components;
    // The root becomes its own component; the empty parts left by its slash and by doubled slashes
    // are skipped below, like ".".
    if (text.starts_with('/')) components.push_back({ComponentKind::root, "/"});
    while (!text.empty()) {
        std::size_t const slash = text.find('/');
        std::string_view const part = text.substr(0, slash);
        // With no slash left the rest is the final part, and text is emptied to end the loop.
        text.remove_prefix(slash == std::string_view::npos ? text.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        components.push_back({part == ".." ? ComponentKind::parent : ComponentKind::name, NativeName(part)});
    }
    return components;
}

NativeName equality_key(NativePath const& path)
{
    // "/" cannot occur inside a name, so it separates the components unambiguously.
    NativeName key = is_absolute(path) ? "R" : "r";
    // For example "/a//./b/" gives "R/a/b" and "a/b" gives "r/a/b": the leading letter keeps an
    // absolute path apart from a relative one with the same names.
    for (auto const& component : split(path)) {
        if (component.kind == ComponentKind::root) continue;
        key += '/';
        key += component.text;
    }
    return key;
}

std::optional<NativePath> parent_of(NativePath const& path)
{
    std::string_view text = trim_end(path.native());
    // An empty path or the root alone has no parent.
    if (text.empty() || text == "/") return std::nullopt;
    std::size_t const slash = text.rfind('/');
    // A bare relative name such as "a" has no parent here.
    if (slash == std::string_view::npos) return std::nullopt;
    // The slash is kept so that "/a" yields "/", then the rest is trimmed: "a//b" yields "a".
    return NativePath(std::string(trim_end(text.substr(0, slash + 1))));
}

NativePath join(NativePath const& folder, NativeName const& name)
{
    NativeName text = folder.native();
    // No second separator after one already there: "/" and "x" give "/x".
    if (!text.ends_with('/')) text += '/';
    text += name;
    return NativePath(std::move(text));
}

std::string path_text(NativePath const& path) { return lossy_utf8(path.native()); }

std::string name_text(NativeName const& name) { return lossy_utf8(name); }

std::string display_name(NativePath const& path)
{
    std::string_view const text = trim_end(path.native());
    std::size_t const slash = text.rfind('/');
    std::string_view const last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    // An empty, "." or ".." last part, as in "/" or "a/..", shows the whole path instead.
    if (last.empty() || last == "." || last == "..") return path_text(path);
    return lossy_utf8(last);
}

NativeName join_relative(std::vector<NativeName> const& components)
{
    NativeName text;
    for (auto const& component : components) append_relative(text, component);
    return text;
}

void append_relative(NativeName& path, NativeName const& name)
{
    if (!path.empty()) path += '/';
    path += name;
}

bool name_less(NativeName const& a, NativeName const& b) noexcept { return a < b; }

bool relative_less(NativeName const& a, NativeName const& b) noexcept
{
    // "/" never occurs inside a name, so ranking it below every other byte compares the
    // components one by one without splitting.
    auto const rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1; };
    std::string_view const x = a;
    std::string_view const y = b;
    std::size_t const common = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Example: "a/b" and "a-b" differ at index 1, where '/' ranks 0 and '-' ranks 46, so "a/b"
        // sorts first; plain bytes would order them the other way.
        if (x[i] != y[i]) return rank(x[i]) < rank(y[i]);
    }
    return x.size() < y.size();
}

}  // namespace orvessa::platform
