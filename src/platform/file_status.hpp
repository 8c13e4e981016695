// What the system records of an open file beside its bytes.
#pragma once

#include "platform/folder.hpp"

#include <cstdint>

namespace orvessa::platform {

struct FileStatus {
    std::uint64_t size;
    std::int64_t modified;  // seconds since 1970-01-01 UTC, earlier ones negative
};

// The size and last modification time of an open file, from its handle.
IoResult<FileStatus> file_status(File const& file);

}  // namespace orvessa::platform
