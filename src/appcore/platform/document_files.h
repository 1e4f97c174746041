// Large stored strings kept as files beside the preference database: writing
// 30 MB through SQLite's overflow pages takes about ten times as long as
// writing a file. Each write makes a file of a fresh name, so a reader that
// has one open is never written under; the database row that names the file
// is the switch from the old value to the new.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/preference_store.h"

namespace tamlo::platform {

class DocumentFiles {
 public:
  // A file being written piece by piece; deleted when dropped before keep().
  class Draft {
   public:
    ~Draft();
    Draft(const Draft&) = delete;
    Draft& operator=(const Draft&) = delete;
    // False (logged) when the bytes could not be written.
    bool append(const char* data, size_t size);
    // Flushes the file to the disk; its name, or nullopt (logged, the file
    // deleted) when that failed.
    std::optional<std::string> keep();
    // After keep(): the file, open for reading.
    std::shared_ptr<const StoredFile> release();

   private:
    friend class DocumentFiles;
    Draft(int fd, std::string path, std::string name)
        : fd_(fd), path_(std::move(path)), name_(std::move(name)) {}
    void startDisk(size_t from);
    int fd_;
    std::string path_;
    std::string name_;
    size_t written_ = 0;
    bool kept_ = false;
  };

  // folder is created on the first write.
  explicit DocumentFiles(std::string folder) : folder_(std::move(folder)) {}

  // Writes text to a new file, flushed to the disk; its name, or nullopt
  // (logged) when it could not be written whole.
  std::optional<std::string> write(const std::string& text) const;
  // A new file to be written piece by piece; nullptr (logged) when none
  // could be made.
  std::unique_ptr<Draft> begin() const;
  // nullptr when name is not one this class makes (it comes from the
  // database) or the file cannot be opened.
  std::unique_ptr<StringReader> open(const std::string& name) const;
  void remove(const std::string& name) const;
  // Deletes files no row names: a crash between writing a file and naming
  // it, or between renaming and deleting the old one, leaves them behind.
  // Only files older than an hour go, so another instance's file that is
  // written but not yet named stays.
  void removeUnnamed(const std::set<std::string>& named) const;
  static bool isValidName(const std::string& name);

 private:
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  std::string folder_;
};

}  // namespace tamlo::platform
