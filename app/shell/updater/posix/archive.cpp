/*
 * Unpacks a tar file by moving entries from a libarchive reader to a libarchive disk writer. For
 * each header, unpack_archive has inner_path strip the top folder, refuses the kinds of entry it
 * does not take, points the entry at its place under the destination and copies the data. The
 * first problem ends the run and leaves earlier entries on disk, so the caller must discard the
 * folder; install_tar does so through its Cleanup.
 */
#include "shell/updater/posix/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>

namespace shell::updater {
namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a) {
  // libarchive may have no message, and a std::string cannot be built from null.
  const char* text = archive_error_string(a);
  return text ? text : "archive error";
}

// The entry's path without its first component; none for the top folder itself or a bad path.
std::optional<std::filesystem::path> inner_path(const char* name) {
  if (!name) return std::nullopt;
  const std::filesystem::path path(name);
  if (path.is_absolute()) return std::nullopt;
  // "app-1.2/bin/app" and "./app-1.2/bin/app" both give "bin/app"; "app-1.2/" gives an empty path,
  // which the caller skips.
  std::filesystem::path inner;
  bool first = true;
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    if (first) {
      first = false;
      continue;
    }
    inner /= part;
  }
  return inner;
}

// Walks the target from the link's own folder, counting the depth below the root. For a link at
// bin/app the depth starts at 1: "../lib/x" goes 0, 1, 2 and passes, while "../../etc" reaches -1
// and is refused, even if later parts would lead back in.
bool symlink_stays_inside(const std::filesystem::path& inner, const char* target) {
  if (!target) return false;
  const std::filesystem::path link(target);
  if (link.is_absolute()) return false;
  int depth = 0;
  for (const auto& part : inner.parent_path()) {
    if (!part.empty()) ++depth;
  }
  for (const auto& part : link) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

Status copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int got = archive_read_data_block(reader, &block, &size, &offset);
    if (got == ARCHIVE_EOF) return {};
    if (got != ARCHIVE_OK) return make_error(archive_error(reader));
    // Passing the offset on keeps the holes of a sparse file in place.
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      return make_error(archive_error(writer));
    }
  }
}

}  // namespace

Status unpack_archive(const std::filesystem::path& file, const std::filesystem::path& into) {
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return make_error("cannot unpack archives");
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  // The two SECURE options back up the checks on names below: the writer itself refuses ".." and
  // refuses to write through a symbolic link already on disk.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(reader.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return make_error("cannot open the archive: " + archive_error(reader.get()));
  }
  bool any = false;
  for (;;) {
    archive_entry* entry = nullptr;
    const int got = archive_read_next_header(reader.get(), &entry);
    if (got == ARCHIVE_EOF) break;
    // Only ARCHIVE_OK passes, so a mere warning from libarchive fails the unpacking too.
    if (got != ARCHIVE_OK) return make_error("damaged archive: " + archive_error(reader.get()));
    const auto inner = inner_path(archive_entry_pathname(entry));
    if (!inner)
      return make_error("refused archive entry " + std::string(archive_entry_pathname(entry)
                                                                   ? archive_entry_pathname(entry)
                                                                   : ""));
    if (inner->empty()) continue;  // the top folder
    const auto type = archive_entry_filetype(entry);
    // Hard links need their own test, as such an entry can also carry the regular file type.
    if (archive_entry_hardlink(entry) ||
        (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) ||
        (type == AE_IFLNK && !symlink_stays_inside(*inner, archive_entry_symlink(entry)))) {
      return make_error("refused archive entry " + inner->string());
    }
    const auto target = into / *inner;
    // The writer creates whatever path the entry holds, so this must precede archive_write_header.
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return make_error("cannot unpack " + inner->string() + ": " + archive_error(writer.get()));
    }
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return make_error("cannot unpack " + inner->string() + ": " + archive_error(writer.get()));
    }
    any = true;
  }
  // Closing applies the folder modes and times held back until their contents were written. Left
  // to the deleter, an error here would be lost.
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return make_error(archive_error(writer.get()));
  // An archive holding nothing but its top folder counts as empty.
  if (!any) return make_error("the archive is empty");
  return {};
}

}  // namespace shell::updater
