// Reaching a folder from its root, and a file beneath a folder, one name at a time, never
// through a link or a parent step.
#pragma once

#include "platform/folder.hpp"

namespace orvessa::platform {

// Opens the folder an absolute path names by walking down from its root. Fails with "An
// absolute path is required", "Parent traversal is not allowed", "Invalid root", or the
// system's error for the first component that cannot be opened.
IoResult<Folder> open_absolute(NativePath const& path);

// Opens the folder at `relative` beneath `base`, walking a duplicate of `base` one name at a
// time; `base` stays as it was. A component that is not a plain name fails with `invalid`,
// the caller's own error for a path it should never have made.
IoResult<Folder> open_beneath(Folder const& base, NativePath const& relative, std::error_code invalid);

// Opens the regular file at `relative` beneath `base` the same way. A path without
// components, or with one that is not a plain name, fails with `invalid`.
IoResult<File> open_file_beneath(Folder const& base, NativePath const& relative, std::error_code invalid);

}  // namespace orvessa::platform
