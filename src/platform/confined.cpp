#include "platform/confined.hpp"

#include "platform/paths.hpp"

#include <optional>
#include <span>

namespace orvessa::platform {
namespace {

// The components of a relative path, when every one is a plain name.
std::optional<std::vector<Component>> plain_names(NativePath const& relative)
{
    auto components = split(relative);
    for (auto const& component : components) {
        if (component.kind != ComponentKind::name) return std::nullopt;
    }
    return components;
}

// Opens `names` one beneath the other, starting from a duplicate of `base`.
IoResult<Folder> walk(Folder const& base, std::span<Component const> names)
{
    auto current = base.duplicate();
    if (!current) return current.error();
    for (auto const& name : names) {
        auto child = current->open_child(name.text);
        if (!child) return child.error();
        current = std::move(*child);
    }
    return current;
}

}  // namespace

IoResult<Folder> open_absolute(NativePath const& path)
{
    if (!is_absolute(path)) return make_error_code(Errc::absolute_path_required);
    // At most the current handle and the one being opened are open at any time; a failure
    // closes the current one as it goes out of scope.
    std::optional<Folder> current;
    for (auto const& component : split(path)) {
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
            if (!current) return make_error_code(Errc::invalid_root);
            auto child = current->open_child(component.text);
            if (!child) return child.error();
            current = std::move(*child);
            break;
        }
        }
    }
    if (!current) return make_error_code(Errc::invalid_root);
    return std::move(*current);
}

IoResult<Folder> open_beneath(Folder const& base, NativePath const& relative, std::error_code invalid)
{
    auto const names = plain_names(relative);
    if (!names) return invalid;
    return walk(base, *names);
}

IoResult<File> open_file_beneath(Folder const& base, NativePath const& relative, std::error_code invalid)
{
    auto const names = plain_names(relative);
    if (!names || names->empty()) return invalid;
    NativeName const& file_name = names->back().text;
    // A file directly beneath `base` needs no walk and no duplicate.
    if (names->size() == 1) return base.open_file(file_name);
    auto folder = walk(base, std::span(*names).first(names->size() - 1));
    if (!folder) return folder.error();
    return folder->open_file(file_name);
}

}  // namespace orvessa::platform
