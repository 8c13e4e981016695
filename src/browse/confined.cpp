/*
 * Resolves a path by opening folders one component at a time, each child opened from the handle of
 * the folder above it. open_absolute starts from a root handle and refuses prefixes and parent
 * steps; open_beneath starts from a duplicate of a given folder and refuses any component that is
 * not a plain name.
 */
#include "browse/confined.hpp"

#include "platform/paths.hpp"

#include <optional>

namespace orvessa {

using platform::ComponentKind;
using platform::Errc;
using platform::Folder;
using platform::IoResult;

IoResult<Folder> open_absolute(platform::NativePath const& path)
{
    // Checked before any handle is opened.
    if (!platform::is_absolute(path)) return make_error_code(Errc::absolute_path_required);
    // At most the current handle and the one being opened are open at any time; a failure
    // closes the current one as it goes out of scope.
    std::optional<Folder> current;
    for (auto const& component : platform::split(path)) {
        switch (component.kind) {
        case ComponentKind::root: {
            auto root = Folder::open_root(component.text);
            if (!root) return root.error();
            current = std::move(*root);
            break;
        }
        case ComponentKind::prefix:
            return make_error_code(Errc::invalid_root);
        case ComponentKind::parent:
            return make_error_code(Errc::parent_traversal);
        case ComponentKind::name: {
            // A name met before any root has nowhere to be opened from.
            if (!current) return make_error_code(Errc::invalid_root);
            auto child = current->open_child(component.text);
            if (!child) return child.error();
            current = std::move(*child);
            break;
        }
        }
    }
    // A path that splits into no components opens nothing.
    if (!current) return make_error_code(Errc::invalid_root);
    return std::move(*current);
}

IoResult<Folder> open_beneath(Folder const& base, platform::NativePath const& relative, Errc invalid)
{
    // Walking a duplicate means replacing `current` never closes the caller's `base`.
    auto current = base.duplicate();
    if (!current) return current.error();
    for (auto const& component : platform::split(relative)) {
        if (component.kind != ComponentKind::name) return make_error_code(invalid);
        auto child = current->open_child(component.text);
        if (!child) return child.error();
        current = std::move(*child);
    }
    // An empty `relative` yields the duplicate of `base` itself.
    return current;
}

}  // namespace orvessa
