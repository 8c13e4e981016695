// Reaching a folder from its root one name at a time, never through a link or a parent step.
#pragma once

#include "platform/folder.hpp"

namespace orvessa {

// Opens the folder an absolute path names by walking down from its root. Fails with "An
// absolute path is required", "Parent traversal is not allowed", "Invalid root", or the
// system's error for the first component that cannot be opened.
platform::IoResult<platform::Folder> open_absolute(platform::NativePath const& path);

// Opens the folder at `relative` beneath `base`, walking a duplicate of `base` one name at a
// time; `base` stays as it was. A component that is not a plain name fails with `invalid`.
platform::IoResult<platform::Folder> open_beneath(platform::Folder const& base, platform::NativePath const& relative,
                                                  platform::Errc invalid);

}  // namespace orvessa
