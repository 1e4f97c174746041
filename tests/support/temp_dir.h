// A folder of its own for a test, deleted with everything in it.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tamlo::testing {

class TempDir {
 public:
  TempDir() {
    // g_dir_make_tmp replaces the XXXXXX with a unique name and creates the folder under the
    // system temp directory.
    char* p = g_dir_make_tmp("tamlo-test-XXXXXX", nullptr);
    path_ = p;
    g_free(p);
  }
  ~TempDir() { removeTree(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    GDir* d = g_dir_open(path_.c_str(), 0, nullptr);
    while (const char* name = g_dir_read_name(d)) out.emplace_back(name);
    g_dir_close(d);
    // Sorted, so tests can compare against a fixed list whatever order the directory is read in.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  // Depth first: a folder's entries go before the folder, since g_remove only deletes an empty
  // directory; a plain file fails g_dir_open and is removed directly.
  static void removeTree(const std::string& path) {
    if (GDir* d = g_dir_open(path.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(d)) removeTree(path + "/" + name);
      g_dir_close(d);
    }
    g_remove(path.c_str());
  }
  std::string path_;
};

}  // namespace tamlo::testing
