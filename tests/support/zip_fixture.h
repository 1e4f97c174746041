// Zip archives made in memory for the import tests.
#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tamlo::zipfix {

// One entry of an archive: a file whose content is bytes, or, when directory is true, a folder
// entry whose bytes are not used.
struct ZipItem {
  std::string name;
  std::string bytes;
  bool directory = false;
};

// Builds the archive in a growable memory source and then reads the finished bytes back out of
// that same source. It throws std::runtime_error when opening, adding a file or closing fails.
inline std::string makeZip(const std::vector<ZipItem>& items) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
  // Keeps the target source alive after zip_close, which would otherwise free it with the archive,
  // so its bytes can still be read below.
  zip_source_keep(target);
  for (const auto& item : items) {
    if (item.directory) {
      zip_dir_add(archive, item.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The source only points at item.bytes (freep 0), and zip_close writes the data, so items must
    // outlive that call.
    zip_source_t* s = zip_source_buffer(archive, item.bytes.data(), item.bytes.size(), 0);
    if (zip_file_add(archive, item.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0)
      throw std::runtime_error(zip_strerror(archive));
  }
  if (zip_close(archive) < 0) throw std::runtime_error("zip_close");
  zip_source_open(target);
  // Seeks to the end to learn the archive's length, then back to the start to read it whole.
  zip_source_seek(target, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(target);
  zip_source_seek(target, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(target, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(target);
  zip_source_free(target);
  return out;
}

}  // namespace tamlo::zipfix
