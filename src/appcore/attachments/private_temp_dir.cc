#include "attachments/private_temp_dir.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "attachments/attachment_names.h"

namespace tamlo::attachments {

namespace {

std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// O_EXCL and O_NOFOLLOW: an existing name or a planted link fails instead of
// being written through; 0600 keeps the file private and not executable.
bool writeExclusive(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw failure("cannot create the file");
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const auto error = failure("cannot write the file");
      ::close(fd);
      ::unlink(file.c_str());
      throw error;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw failure("cannot write the file");
  return true;
}

}  // namespace

PrivateTempDir::PrivateTempDir(const std::filesystem::path& parent) {
  const std::string base = parent.empty() ? std::string(g_get_tmp_dir()) : parent.string();
  std::string templ = base + "/tamlo-XXXXXX";
  // mkdtemp creates the folder with mode 0700.
  if (!::mkdtemp(templ.data())) throw failure("cannot create a private folder");
  path_ = templ;
}

PrivateTempDir::~PrivateTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path PrivateTempDir::writeNew(std::string_view fileName, std::string_view bytes) {
  const std::string name = localFileName(fileName);
  // The name as given first, so the opening program shows it; a second copy
  // of the same name goes into a numbered folder and keeps the name.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::filesystem::path folder = path_;
    if (attempt > 0) {
      folder /= std::to_string(++counter_);
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw failure("cannot create a folder");
    }
    if (writeExclusive(folder / name, bytes)) return folder / name;
  }
  throw std::runtime_error("no free file name");
}

}  // namespace tamlo::attachments
