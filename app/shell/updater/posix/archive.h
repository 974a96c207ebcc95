// Unpacking a verified tar archive into a fresh folder.
#pragma once

#include <filesystem>

#include "shell/api/result.h"

namespace shell::updater {

// Unpacks the (compressed) tar archive into `into`, dropping each entry's first path component
// (the archive's top folder). Only files, folders and relative symbolic links that stay inside
// are taken; anything else fails the whole unpacking.
Status unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace shell::updater
