/*
 * Reads zip archives through libzip, from a borrowed buffer or from a path. Both constructors open
 * the archive read-only with consistency checks, then list its central directory once. The listing
 * rejects the whole archive for too many entries, an unsafe name, or declared sizes over the
 * limits. read then inflates one entry at a time. Archive owns the zip_t, so the handle is
 * discarded even when listing throws inside a constructor.
 */
#include "backup/zip_reader.h"

#include <zip.h>

namespace tamlo::backup {

struct ZipReader::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip != nullptr) zip_discard(zip);
  }
};

// Example: "a/../b" and "C:x" are unsafe; "a/..b" and "a/b/" are not.
bool unsafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      (name.size() > 1 && name[1] == ':'))
    return true;
  std::size_t start = 0;
  // The loop runs while start equals the size, so the last segment is also checked when it is
  // empty.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

ZipReader::ZipReader(const std::string& bytes, ZipLimits limits) : archive_(std::make_unique<Archive>()) {
  zip_error_t error;
  zip_error_init(&error);
  // The final 0 tells libzip not to free the buffer, so the caller's bytes must outlive the
  // reader.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) throw ZipError(zip_error_strerror(&error));
  archive_->zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive_->zip == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A source that failed to open is not taken over by the archive, so it is freed here.
    zip_source_free(source);
    throw ZipError(text);
  }
  listEntries(limits);
}

ZipReader::ZipReader(const ZipFile& file, ZipLimits limits) : archive_(std::make_unique<Archive>()) {
  int code = 0;
  archive_->zip = zip_open(file.path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive_->zip == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw ZipError(text);
  }
  listEntries(limits);
}

void ZipReader::listEntries(ZipLimits limits) {
  const zip_int64_t count = zip_get_num_entries(archive_->zip, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.maxEntries)
    throw ZipError("too many entries (more than " + std::to_string(limits.maxEntries) + ")");
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive_->zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_NAME) == 0)
      throw ZipError(zip_strerror(archive_->zip));
    // An entry with no declared size counts as 0 toward the limits.
    ZipEntry entry{st.name, false, (st.valid & ZIP_STAT_SIZE) ? st.size : 0, static_cast<std::uint64_t>(i)};
    entry.isDirectory = !entry.name.empty() && entry.name.back() == '/';
    if (unsafeEntryName(entry.name)) throw ZipError("unsafe entry name \"" + entry.name + "\"");
    if (entry.size > limits.maxEntryBytes) throw ZipError("entry too large: " + entry.name);
    // The total adds up declared sizes only; read enforces the real byte count.
    total += entry.size;
    if (total > limits.maxTotalBytes) throw ZipError("archive too large when unpacked");
    entries_.push_back(std::move(entry));
  }
}

ZipReader::~ZipReader() = default;

std::string ZipReader::read(const ZipEntry& entry, std::uint64_t cap) const {
  // A declared size over the cap fails before anything is inflated.
  if (entry.size > cap) throw ZipError("entry too large: " + entry.name);
  zip_file_t* file = zip_fopen_index(archive_->zip, entry.index, 0);
  if (file == nullptr) throw ZipError(zip_strerror(archive_->zip));
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      std::string text = zip_file_strerror(file);
      zip_fclose(file);
      throw ZipError(text);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // The declared size may lie: count what really comes out.
    if (out.size() > cap) {
      zip_fclose(file);
      throw ZipError("entry too large: " + entry.name);
    }
  }
  zip_fclose(file);
  return out;
}

}  // namespace tamlo::backup
