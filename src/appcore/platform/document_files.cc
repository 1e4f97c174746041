#include "platform/document_files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/log.h"
#include "platform/preference_value.h"

namespace tamlo::platform {
namespace {

constexpr const char* kTag = "preferences";
constexpr size_t kNameHexDigits = 32;
constexpr time_t kUnnamedAgeSeconds = 60 * 60;

// The last close of a deleted 30 MB file frees its blocks, tens of
// milliseconds the main loop must not wait: a large file is closed on a
// thread of its own.
constexpr size_t kCloseAsideBytes = 1 << 20;

std::shared_ptr<const StoredFile> adoptFile(int fd, size_t size) {
  return std::shared_ptr<const StoredFile>(new StoredFile(fd, size), [](const StoredFile* file) {
    if (file->size() < kCloseAsideBytes) {
      delete file;
      return;
    }
    try {
      std::thread([file] { delete file; }).detach();
    } catch (const std::system_error& e) {
      log::error("documents", "no thread to close a large file", e.what());
      delete file;  // no thread to be had: close it here
    }
  });
}

// From the kernel, not GLib's generator: a forked process inherits that
// generator's state and would make the same names as its parent.
std::string randomName() {
  unsigned char bytes[kNameHexDigits / 2];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    if (n < 0 && errno != EINTR) break;
  }
  for (; got < sizeof bytes; ++got) bytes[got] = static_cast<unsigned char>(g_random_int());
  std::string name;
  for (unsigned char b : bytes) {
    char digits[3];
    g_snprintf(digits, sizeof digits, "%02x", b);
    name += digits;
  }
  return name;
}

}  // namespace

bool DocumentFiles::isValidName(const std::string& name) {
  if (name.size() != kNameHexDigits) return false;
  for (char c : name) {
    if (!g_ascii_isxdigit(c) || g_ascii_isupper(c)) return false;
  }
  return true;
}

std::optional<std::string> DocumentFiles::write(const std::string& text) const {
  std::unique_ptr<Draft> draft = begin();
  if (!draft || !draft->append(text.data(), text.size())) return std::nullopt;
  return draft->keep();
}

// Written under its final name: no row names it until it is kept, and one
// left by a crash is deleted as unnamed.
std::unique_ptr<DocumentFiles::Draft> DocumentFiles::begin() const {
  if (g_mkdir_with_parents(folder_.c_str(), 0700) != 0) {
    log::error(kTag, "could not create " + folder_, g_strerror(errno));
    return nullptr;
  }
  const std::string name = randomName();
  const int fd = ::open(path(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    log::error(kTag, "could not write a document file", g_strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<Draft>(new Draft(fd, path(name), name));
}

DocumentFiles::Draft::~Draft() {
  if (fd_ < 0) return;
  ::close(fd_);
  if (!kept_) ::unlink(path_.c_str());
}

bool DocumentFiles::Draft::append(const char* data, size_t size) {
  const size_t start = written_;
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      log::error(kTag, "could not write a document file", g_strerror(n < 0 ? errno : ENOSPC));
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    written_ += static_cast<size_t>(n);
  }
  startDisk(start);
  return true;
}

// The disk starts on these pages now, so the flush at the end has little left.
void DocumentFiles::Draft::startDisk(size_t from) {
  sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(written_ - from), SYNC_FILE_RANGE_WRITE);
}

// Durable: the row naming the file may reach the disk before the file's
// contents otherwise, and a power cut would leave it naming garbage.
std::optional<std::string> DocumentFiles::Draft::keep() {
  if (::fsync(fd_) != 0) {
    log::error(kTag, "could not write a document file", g_strerror(errno));
    return std::nullopt;  // deleted when dropped
  }
  kept_ = true;
  return name_;
}

std::shared_ptr<const StoredFile> DocumentFiles::Draft::release() {
  if (!kept_ || fd_ < 0) return nullptr;
  auto file = adoptFile(fd_, written_);
  fd_ = -1;
  return file;
}

std::unique_ptr<StringReader> DocumentFiles::open(const std::string& name) const {
  if (!isValidName(name)) {
    log::error(kTag, "a stored value names no document file", name.substr(0, 40));
    return nullptr;
  }
  const int fd = ::open(path(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  // Read through its own descriptor: renaming or deleting the file meanwhile
  // does not disturb the reader.
  const auto size = static_cast<size_t>(st.st_size);
  return makeHeldStringReader(StringPieces{StringPiece::inFile(adoptFile(fd, size), 0, size)});
}

void DocumentFiles::remove(const std::string& name) const {
  if (isValidName(name)) ::unlink(path(name).c_str());
}

void DocumentFiles::removeUnnamed(const std::set<std::string>& named) const {
  GDir* dir = g_dir_open(folder_.c_str(), 0, nullptr);
  if (!dir) return;
  const time_t before = time(nullptr) - kUnnamedAgeSeconds;
  while (const char* entry = g_dir_read_name(dir)) {
    const std::string name = entry;
    struct stat st {};
    if (!isValidName(name) || named.contains(name) || ::stat(path(name).c_str(), &st) != 0) continue;
    if (st.st_mtime >= before) continue;
    log::line(kTag, "deleting a document file no value names");
    ::unlink(path(name).c_str());
  }
  g_dir_close(dir);
}

}  // namespace tamlo::platform
