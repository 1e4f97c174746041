// A zip archive read from memory or from a file with limits: entries are listed from the
// central directory and read one at a time, stopping at the cap whatever size
// the archive declares, so a bomb costs at most the cap.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamlo::backup {

struct ZipLimits {
  std::size_t maxEntries = 20000;
  std::uint64_t maxEntryBytes = 256ull << 20;
  std::uint64_t maxTotalBytes = 2048ull << 20;
};

struct ZipEntry {
  std::string name;
  bool isDirectory = false;
  std::uint64_t size = 0;  // as declared
  std::uint64_t index = 0;
};

// Thrown for bytes that are no zip archive or break a limit; what() is the reason.
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An archive on disk, read where it lies: only the central directory and
// the entry being read are in memory.
struct ZipFile {
  std::string path;
};

class ZipReader {
 public:
  // The bytes stay borrowed: they must outlive the reader.
  ZipReader(const std::string& bytes, ZipLimits limits);
  ZipReader(const ZipFile& file, ZipLimits limits);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The entry's bytes, at most cap of them (else ZipError).
  std::string read(const ZipEntry& entry, std::uint64_t cap) const;

 private:
  struct Archive;
  std::unique_ptr<Archive> archive_;
  std::vector<ZipEntry> entries_;
  void listEntries(ZipLimits limits);
};

// A name that would leave a folder if someone used it as a path: absolute,
// a drive, a backslash, or a ".." segment.
bool unsafeEntryName(const std::string& name);

}  // namespace tamlo::backup
