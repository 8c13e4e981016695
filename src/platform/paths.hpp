// Path rules of the platform: what is absolute, how a path splits into components, when two
// spellings name one folder, parents, joins and display names.
#pragma once

#include "platform/folder.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvessa::platform {

// `prefix` is a Windows root prefix with no root separator after it (a verbatim drive alone,
// such as \\?\C:): it names no folder that can be opened.
enum class ComponentKind { root, prefix, parent, name };

struct Component {
    ComponentKind kind;
    NativeName text;  // the root's text to open (such as "/" or "C:\"), the prefix, or the name
};

// A path typed as UTF-8 text (a query, the command line), in the system's spelling.
NativePath path_from_text(std::string_view text);

bool is_absolute(NativePath const& path);

// The components in order. Repeated separators count as one; "." components and a trailing
// separator are dropped; ".." stays a component of its own and is never resolved.
std::vector<Component> split(NativePath const& path);

// Equal for two spellings of one path, different otherwise: a key for hashing.
NativeName equality_key(NativePath const& path);

// The path without its last name component, keeping the root; none for a root.
std::optional<NativePath> parent_of(NativePath const& path);

// The folder and one name, with one separator between them.
NativePath join(NativePath const& folder, NativeName const& name);

// A path's text: the system's spelling made valid UTF-8, invalid parts shown as U+FFFD.
std::string path_text(NativePath const& path);
std::string name_text(NativeName const& name);

// The last name component's text, or the whole path's text when it has none (a root).
std::string display_name(NativePath const& path);

// Relative item paths join their components with the platform's separator. A catalog keeps
// its items' paths in this plain form: a path object would cache every component again.
NativeName join_relative(std::vector<NativeName> const& components);
// Adds one name to such a path (an empty path becomes the name alone).
void append_relative(NativeName& path, NativeName const& name);

// Orders names as the bytes of their UTF-8 text: code-point order, no case folding, no locale.
bool name_less(NativeName const& a, NativeName const& b) noexcept;

// Orders relative paths component by component, names compared as bytes, a name that is a
// prefix of another first, and a path that is a prefix of another first.
bool relative_less(NativeName const& a, NativeName const& b) noexcept;

}  // namespace orvessa::platform
