// The stored tree read on a thread of its own from the start of the process,
// while the toolkit and the first screens come up: the first load then waits
// only for what is left of the decode.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "tree/todo_node.h"

namespace tamlo::platform {
class PreferenceStore;
class StoredFile;
}  // namespace tamlo::platform

namespace tamlo {

class TreePrefetch {
 public:
  struct Read {
    // Null when the document could not be read this way: the whole-text road
    // then reads it and says what is wrong.
    TodoNodePtr root;
    std::shared_ptr<const platform::StoredFile> file;
    size_t size = 0;
  };

  // Starts reading key's document when it lies whole in a file of the
  // store's: the thread reads through the file's own descriptor and never
  // touches the store. Null otherwise (a small document is read at once).
  // Nothing may write key until the prefetch is taken or dropped.
  static std::unique_ptr<TreePrefetch> start(platform::PreferenceStore& store, std::string key);
  // Stops the reading early and waits for the thread.
  ~TreePrefetch();
  TreePrefetch(const TreePrefetch&) = delete;
  TreePrefetch& operator=(const TreePrefetch&) = delete;

  const std::string& key() const { return key_; }
  // Waits for the thread and hands over what it read; once.
  Read take();

 private:
  explicit TreePrefetch(std::string key) : key_(std::move(key)) {}

  std::string key_;
  std::atomic<bool> stop_{false};
  Read read_;
  std::thread thread_;
};

}  // namespace tamlo
