/*
 * Reads the stored tree document on a background thread. start captures the file and its size, the
 * thread decodes from the reader as it streams, and take or the destructor joins the thread.
 */
#include "app/tree_prefetch.h"

#include <utility>

#include "platform/preference_store.h"
#include "tree/tree_document_reader.h"

namespace tamlo {

std::unique_ptr<TreePrefetch> TreePrefetch::start(platform::PreferenceStore& store, std::string key) {
  std::unique_ptr<platform::StringReader> reader = store.openStringReader(key);
  if (!reader || !reader->file()) return nullptr;
  auto prefetch = std::unique_ptr<TreePrefetch>(new TreePrefetch(std::move(key)));
  prefetch->read_.file = reader->file();
  prefetch->read_.size = reader->size();
  TreePrefetch* self = prefetch.get();
  prefetch->thread_ = std::thread([self, reader = std::move(reader)] {
    try {
      TodoNodePtr root = readTreeDocumentStreaming([&](char* out, size_t n) -> size_t {
        // Returning 0 once stopped ends the stream early, so the destructor's join does not wait
        // for the whole decode.
        return self->stop_.load(std::memory_order_relaxed) ? 0 : reader->read(out, n);
      });
      // A failed read or a stop leaves root null.
      if (!reader->failed() && !self->stop_.load()) self->read_.root = std::move(root);
    } catch (...) {
      // Left to the whole-text road, which tells what is wrong.
    }
  });
  return prefetch;
}

TreePrefetch::~TreePrefetch() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

TreePrefetch::Read TreePrefetch::take() {
  if (thread_.joinable()) thread_.join();
  // The exchange leaves an empty Read behind, so a second take returns a null root.
  return std::exchange(read_, Read{});
}

}  // namespace tamlo
