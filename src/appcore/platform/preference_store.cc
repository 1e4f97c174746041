/*
 * Implements the cache-backed typed getters and setters, a reader that streams a string held as
 * memory or stored-file pieces, the default piece-joining and reader fallbacks of PreferenceStore,
 * an in-memory store, and the choice of data folder. Reads check cache_ first and call
 * loadDeferred only for keys marked in deferred_. Writes call persist before touching either
 * container, so a failed write leaves both as they were, and after a successful set a key sits in
 * exactly one of them.
 */
#include "platform/preference_store.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/log.h"
#include "platform/preference_value.h"

namespace tamlo::platform {

template <typename T>
std::optional<T> CachedPreferenceStore::get(const std::string& key) const {
  auto it = cache_.find(key);
  // A key found in the cache never falls through to loadDeferred: a value of another type answers
  // nullopt, e.g. getInt on a stored string.
  if (it != cache_.end()) {
    if (const T* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
  }
  if (!deferred_.contains(key)) return std::nullopt;
  std::optional<PreferenceValue> loaded = loadDeferred(key);
  // A deferred value is loaded anew on every read and never cached, so a large document is not
  // kept in memory between reads.
  if (T* v = loaded ? std::get_if<T>(&*loaded) : nullptr) return std::move(*v);
  return std::nullopt;
}

std::optional<std::string> CachedPreferenceStore::getString(const std::string& key) const {
  return get<std::string>(key);
}
std::optional<bool> CachedPreferenceStore::getBool(const std::string& key) const {
  return get<bool>(key);
}
std::optional<int64_t> CachedPreferenceStore::getInt(const std::string& key) const {
  return get<int64_t>(key);
}
std::optional<double> CachedPreferenceStore::getDouble(const std::string& key) const {
  return get<double>(key);
}
std::optional<std::vector<std::string>> CachedPreferenceStore::getStringList(const std::string& key) const {
  return get<std::vector<std::string>>(key);
}

bool CachedPreferenceStore::containsKey(const std::string& key) const {
  return cache_.contains(key) || deferred_.contains(key);
}

std::vector<std::string> CachedPreferenceStore::keys() const {
  std::vector<std::string> out;
  out.reserve(cache_.size() + deferred_.size());
  for (const auto& [key, value] : cache_) out.push_back(key);
  out.insert(out.end(), deferred_.begin(), deferred_.end());
  // Sorting merges the two sources into one ordered list; set and remove keep each key in only one
  // of them.
  std::sort(out.begin(), out.end());
  return out;
}

bool CachedPreferenceStore::set(const std::string& key, PreferenceValue value) {
  // persist comes first: when it fails, neither container changes and the earlier value stays
  // readable.
  if (!persist(key, value)) return false;
  // Moving the key to deferred_ drops any cached copy so reads go to loadDeferred; the other
  // branch drops a stale deferred mark.
  if (defers(value)) {
    cache_.erase(key);
    deferred_.insert(key);
  } else {
    deferred_.erase(key);
    cache_[key] = std::move(value);
  }
  return true;
}

bool CachedPreferenceStore::setString(const std::string& key, const std::string& value) {
  return set(key, value);
}
bool CachedPreferenceStore::setBool(const std::string& key, bool value) {
  return set(key, value);
}
bool CachedPreferenceStore::setInt(const std::string& key, int64_t value) {
  return set(key, value);
}
bool CachedPreferenceStore::setDouble(const std::string& key, double value) {
  return set(key, value);
}
bool CachedPreferenceStore::setStringList(const std::string& key, const std::vector<std::string>& value) {
  return set(key, value);
}

bool CachedPreferenceStore::remove(const std::string& key) {
  // nullopt tells persist to delete the key rather than store a value.
  if (!persist(key, std::nullopt)) return false;
  cache_.erase(key);
  deferred_.erase(key);
  return true;
}

namespace {

// Serves a string held as pieces, in memory or in stored files, reading
// across them.
class HeldPiecesReader final : public StringReader {
 public:
  explicit HeldPiecesReader(StringPieces pieces) : pieces_(std::move(pieces)) {
    // The total is fixed here, so no piece may change after the reader is made.
    for (const auto& piece : pieces_) size_ += piece.size();
  }
  size_t size() const override { return size_; }
  size_t read(char* out, size_t n) override {
    size_t count = 0;
    // Each pass copies the smaller of what remains of the request and of the current piece; e.g. n
    // = 10 over pieces of 4 and 8 bytes takes 4, then 6, leaving offset_ at 6 in the second piece.
    while (!failed_ && count < n && piece_ < pieces_.size()) {
      const StringPiece& piece = pieces_[piece_];
      const size_t take = std::min(n - count, piece.size() - offset_);
      // Once a copy fails, this read and every later one return 0 and failed() answers true.
      if (!piece.copy(offset_, out + count, take)) {
        failed_ = true;
        return 0;
      }
      count += take;
      offset_ += take;
      // Reaching a piece's end moves on to the next; an empty piece is passed over this way with a
      // take of 0.
      if (offset_ == piece.size()) {
        ++piece_;
        offset_ = 0;
      }
    }
    return count;
  }
  bool failed() const override { return failed_; }
  std::shared_ptr<const StoredFile> file() const override {
    // Only a single piece covering its whole file from offset 0 counts as that file; a partial
    // range or several pieces give null.
    if (pieces_.size() != 1) return nullptr;
    const StringPiece& only = pieces_.front();
    return only.file && only.offset == 0 && only.length == only.file->size() ? only.file : nullptr;
  }

 private:
  StringPieces pieces_;
  size_t size_ = 0, piece_ = 0, offset_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<StringReader> makeHeldStringReader(StringPieces pieces) {
  return std::make_unique<HeldPiecesReader>(std::move(pieces));
}

std::unique_ptr<StringReader> makeHeldStringReader(std::shared_ptr<const std::string> text) {
  return makeHeldStringReader(StringPieces{StringPiece(std::move(text))});
}

std::optional<std::string> joinPieces(const StringPieces& pieces) {
  size_t size = 0;
  for (const auto& piece : pieces) size += piece.size();
  std::string whole;
  whole.reserve(size);
  for (const auto& piece : pieces) {
    // Stops at the first piece that cannot be read and discards what was joined so far.
    if (!piece.appendTo(whole)) return std::nullopt;
  }
  return whole;
}

StoredFile::~StoredFile() {
  ::close(fd_);
}

bool StoredFile::read(size_t offset, char* out, size_t n) const {
  // The bounds test uses subtraction so that offset + n cannot overflow.
  if (offset > size_ || n > size_ - offset) return false;
  while (n > 0) {
    // pread leaves the descriptor's file position alone; a short read just loops for the rest of
    // the range.
    const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    // A read interrupted by a signal is retried for the same range.
    if (got < 0 && errno == EINTR) continue;
    // Shorter than when it was finished: damaged from outside.
    if (got <= 0) return false;
    out += got;
    offset += static_cast<size_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

StringPiece StringPiece::inFile(std::shared_ptr<const StoredFile> file, size_t offset, size_t length) {
  StringPiece piece;
  piece.file = std::move(file);
  piece.offset = offset;
  piece.length = length;
  return piece;
}

bool StringPiece::copy(size_t from, char* out, size_t n) const {
  // A piece without text is taken as a file range, and from counts from the range's own offset
  // within the file.
  if (!text) return file->read(offset + from, out, n);
  // Same overflow-safe bounds test as for a file, against the text's length.
  if (from > text->size() || n > text->size() - from) return false;
  std::memcpy(out, text->data() + from, n);
  return true;
}

bool StringPiece::appendTo(std::string& out) const {
  const size_t at = out.size();
  out.resize(at + size());
  return copy(0, out.data() + at, size());
}

void PreferenceStore::setPiecesInBackground(const std::string& key, StringPieces pieces, PiecesDone done) {
  // The default joins every piece and writes synchronously through setString, so done runs before
  // this returns and its file is always null.
  std::optional<std::string> whole = joinPieces(pieces);
  if (!whole) {
    log::error("preferences", "could not save " + key, "a piece of the value could not be read");
    if (done) done(false, nullptr);
    return;
  }
  const bool saved = setString(key, *whole);
  if (done) done(saved, nullptr);
}

std::unique_ptr<StringReader> PreferenceStore::openStringReader(const std::string& key) const {
  std::optional<std::string> text = getString(key);
  if (!text) return nullptr;
  // The default reads the whole string and then serves it from memory.
  return makeHeldStringReader(std::make_shared<const std::string>(std::move(*text)));
}

namespace {

class InMemoryPreferenceStore final : public CachedPreferenceStore {
 public:
  // Nothing backs this store: reload does nothing and persist always succeeds, so values live only
  // in the cache.
  void reload() override {}

 protected:
  bool persist(const std::string&, const std::optional<PreferenceValue>&) override { return true; }
};

}  // namespace

std::shared_ptr<PreferenceStore> makeInMemoryPreferenceStore() {
  return std::make_shared<InMemoryPreferenceStore>();
}

std::string dataDirectory() {
  std::string dir;
  const char* override = g_getenv("TAMLO_DATA_DIR");
  // A non-empty TAMLO_DATA_DIR is used as it is, without the app folder appended.
  if (override && *override) {
    dir = override;
  } else {
    // Read the environment each time: GLib caches its XDG folders.
    const char* xdg = g_getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require; HOME that is
    // unset or empty falls back to GLib's home directory.
    if (xdg && g_path_is_absolute(xdg)) {
      dir = xdg;
    } else {
      const char* home = g_getenv("HOME");
      dir = std::string(home && *home ? home : g_get_home_dir()) + "/.local/share";
    }
    dir += "/velkanstrom-tamlo";
  }
  // The folder is made owner-only; when creating it fails, the error is logged and the path is
  // still returned.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    log::error("preferences", "could not create the data folder " + dir, g_strerror(errno));
  }
  return dir;
}

}  // namespace tamlo::platform
