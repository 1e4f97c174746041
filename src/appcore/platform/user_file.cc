/*
 * Saves a file by streaming its content into a fresh part file beside the target, forcing it to
 * disk, and renaming it over the target, so the target holds either its old content or the whole
 * new content. DescriptorBuffer carries the bytes to the descriptor and keeps the first write
 * error, which saveUserFile turns into a UserFileSaved. The background variants run the same steps
 * through onWorkerThread.
 */
#include "platform/user_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <streambuf>

#include "platform/random_text.h"
#include "platform/worker_thread.h"

namespace tamlo::platform {
namespace {

// An output buffer over a descriptor that remembers the first write error.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* at = pbase();
    while (at < pptr()) {
      // The loop is needed because write may take only part of the range. EINTR retries, and a
      // zero-byte write counts as EIO so the loop cannot spin.
      const ssize_t n = ::write(fd_, at, static_cast<size_t>(pptr() - at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return false;
      }
      at += n;
    }
    // The put area is reset only once everything went out; on failure overflow returns eof and the
    // stream goes bad.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return true;
  }

  int fd_;
  int error_ = 0;
  std::array<char, 1 << 16> buffer_{};
};

UserFileSaved failed(const std::string& what, int error) {
  return {false, what + ": " + std::strerror(error)};
}

// The folder's entry of the new name reaches the disk too.
void syncFolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  // For example, "notes.txt" gives ".", "/notes.txt" gives "/" and "/home/a/notes.txt" gives
  // "/home/a".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is skipped: the rename already succeeded, so the save still
  // reports ok.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

UserFileSaved saveUserFile(const std::string& path, const std::function<void(std::ostream&)>& write) {
  std::string part;
  try {
    part = path + ".part-" + randomHex(4);
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  // O_EXCL refuses a name that already exists, so a leftover part file with the same suffix fails
  // the save instead of being written into.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failed("cannot create the file", errno);
  UserFileSaved result{true, {}};
  {
    DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    try {
      write(out);
      // A streambuf destructor does not flush, so without this the last buffered bytes would never
      // reach the file.
      out.flush();
    } catch (const std::exception& e) {
      result = {false, e.what()};
    }
    // A failed drain only marks the stream bad, so both the stream state and the buffer's errno
    // are checked; a bad stream with no errno is reported as EIO.
    if (result.ok && (!out || buffer.error() != 0))
      result = failed("cannot write the file", buffer.error() != 0 ? buffer.error() : EIO);
  }
  // Each later step records its error only while result is still ok, so the first failure is the
  // one reported; close runs on every path.
  if (result.ok && ::fsync(fd) != 0) result = failed("cannot write the file", errno);
  if (::close(fd) != 0 && result.ok) result = failed("cannot write the file", errno);
  if (result.ok && std::rename(part.c_str(), path.c_str()) != 0)
    result = failed("cannot replace the file", errno);
  if (!result.ok) {
    ::unlink(part.c_str());
    return result;
  }
  syncFolderOf(path);
  return result;
}

UserFileSaved saveUserFile(const std::string& path, std::string_view bytes) {
  // The view is captured by value but its bytes are borrowed, which holds because the write
  // finishes before this call returns.
  return saveUserFile(path, [bytes](std::ostream& out) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  });
}

Task<UserFileSaved> saveUserFileInBackground(std::string path, std::function<void(std::ostream&)> write) {
  // Named: a temporary inside a co_await expression is freed twice by this compiler.
  std::function<UserFileSaved()> saving = [path = std::move(path), write = std::move(write)] {
    return saveUserFile(path, write);
  };
  co_return co_await onWorkerThread<UserFileSaved>(std::move(saving));
}

Task<UserFileSaved> saveUserFileInBackground(std::string path, std::string bytes) {
  // The closure owns bytes, so the view that saveUserFile takes of them stays valid on the worker
  // thread.
  std::function<UserFileSaved()> saving = [path = std::move(path), bytes = std::move(bytes)] {
    return saveUserFile(path, bytes);
  };
  co_return co_await onWorkerThread<UserFileSaved>(std::move(saving));
}

}  // namespace tamlo::platform
