#include "platform/document_files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/log.h"

namespace tamlo::platform {
namespace {

constexpr const char* kTag = "preferences";
constexpr size_t kNameHexDigits = 32;
constexpr time_t kUnnamedAgeSeconds = 60 * 60;

// A file read through its own descriptor: renaming or deleting the file
// meanwhile does not disturb the reader.
class FileReader final : public StringReader {
 public:
  FileReader(int fd, size_t size) : fd_(fd), size_(size) {}
  ~FileReader() override { ::close(fd_); }
  size_t size() const override { return size_; }
  size_t read(char* out, size_t n) override {
    size_t copied = 0;
    while (!failed_ && copied < n && pos_ < size_) {
      const ssize_t got =
          ::pread(fd_, out + copied, std::min(n - copied, size_ - pos_), static_cast<off_t>(pos_));
      // A file shorter than when it was opened was damaged from outside.
      if (got <= 0) failed_ = !(got < 0 && errno == EINTR);
      if (got > 0) {
        pos_ += static_cast<size_t>(got);
        copied += static_cast<size_t>(got);
      }
    }
    return failed_ ? 0 : copied;
  }
  bool failed() const override { return failed_; }

 private:
  int fd_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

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
  const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    log::error(kTag, "could not write a document file", g_strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<Draft>(new Draft(fd, path(name), name));
}

DocumentFiles::Draft::~Draft() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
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
  // The disk starts on these pages now, so the flush at the end has little left.
  sync_file_range(fd_, static_cast<off_t>(start), static_cast<off_t>(written_ - start),
                  SYNC_FILE_RANGE_WRITE);
  return true;
}

// Durable: the row naming the file may reach the disk before the file's
// contents otherwise, and a power cut would leave it naming garbage.
std::optional<std::string> DocumentFiles::Draft::keep() {
  int error = ::fsync(fd_) == 0 ? 0 : errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error != 0) {
    log::error(kTag, "could not write a document file", g_strerror(error));
    ::unlink(path_.c_str());
    return std::nullopt;
  }
  return name_;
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
  return std::make_unique<FileReader>(fd, static_cast<size_t>(st.st_size));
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
