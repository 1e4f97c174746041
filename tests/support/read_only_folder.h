// A folder this process and its children may read but not write, for as
// long as the object lives. Permission bits do not stop root: as root the
// folder is bind-mounted read-only onto itself instead, which needs the
// right to mount (available() is false, with the reason, without it).
#pragma once

#include <errno.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

namespace tamlo::testing {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string path) : path_(std::move(path)) {
    if (geteuid() != 0) {
      chmodTree(path_, 0500, 0400);
      bits_ = true;
      return;
    }
    if (mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      reason_ = std::string("running as root, and a read-only bind mount was refused: ") + strerror(errno);
      return;
    }
    mounted_ = true;
    if (mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      reason_ = std::string("running as root, and remounting read-only was refused: ") + strerror(errno);
  }
  ~ReadOnlyFolder() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    if (bits_) chmodTree(path_, 0700, 0600);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool available() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }

 private:
  static void chmodTree(const std::string& path, int folderMode, int fileMode) {
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      g_chmod(path.c_str(), fileMode);
      return;
    }
    g_chmod(path.c_str(), 0700);
    if (GDir* d = g_dir_open(path.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(d)) chmodTree(path + "/" + name, folderMode, fileMode);
      g_dir_close(d);
    }
    g_chmod(path.c_str(), folderMode);
  }

  std::string path_;
  std::string reason_;
  bool mounted_ = false;
  bool bits_ = false;
};

// Every file under path by its path below it, with its bytes: what a run
// that must change nothing is compared against.
inline std::map<std::string, std::string> folderContents(const std::string& path,
                                                         const std::string& below = "") {
  std::map<std::string, std::string> out;
  GDir* d = g_dir_open(path.c_str(), 0, nullptr);
  if (!d) return out;
  while (const char* name = g_dir_read_name(d)) {
    const std::string full = path + "/" + name;
    const std::string rel = below + name;
    if (g_file_test(full.c_str(), G_FILE_TEST_IS_DIR)) {
      out.merge(folderContents(full, rel + "/"));
      out[rel + "/"] = "";
      continue;
    }
    gchar* bytes = nullptr;
    gsize size = 0;
    if (g_file_get_contents(full.c_str(), &bytes, &size, nullptr)) out[rel] = std::string(bytes, size);
    g_free(bytes);
  }
  g_dir_close(d);
  return out;
}

}  // namespace tamlo::testing
