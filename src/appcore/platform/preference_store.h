// The key-value preference store. One row per key with its type; reads come
// from an in-memory cache, every write is a small transaction of its own key.
// A getter of another type than the one stored answers nullopt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamlo::platform {

// A stored string read a piece at a time (PreferenceStore::openStringReader).
class StringReader {
 public:
  virtual ~StringReader() = default;
  virtual size_t size() const = 0;
  // Copies up to n of the next bytes into out; 0 at the end, and also when
  // the backing store refuses a read, which failed() then tells.
  virtual size_t read(char* out, size_t n) = 0;
  virtual bool failed() const { return false; }
};

// A large string handed to the store while it is still being produced (a
// document encoded a slice at a time), so the store may write its first
// bytes before the last exist. Nothing of it is read or stored before
// finish(); dropped unfinished, it is forgotten and the key keeps its value.
class StringInBackground {
 public:
  virtual ~StringInBackground() = default;
  // soFar: the value's first bytes as they stand; what was not offered
  // before is taken (copied).
  virtual void offer(const std::string& soFar) = 0;
  // The whole value, beginning with everything offered; from here on as
  // PreferenceStore::setStringInBackground.
  virtual void finish(std::shared_ptr<const std::string> value, std::function<void(bool saved)> done) = 0;
};

// A string given as pieces: its value is their bytes joined in order.
using StringPieces = std::vector<std::shared_ptr<const std::string>>;

class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;

  virtual std::optional<std::string> getString(const std::string& key) const = 0;
  virtual std::optional<bool> getBool(const std::string& key) const = 0;
  virtual std::optional<int64_t> getInt(const std::string& key) const = 0;
  virtual std::optional<double> getDouble(const std::string& key) const = 0;
  virtual std::optional<std::vector<std::string>> getStringList(const std::string& key) const = 0;
  virtual bool containsKey(const std::string& key) const = 0;
  virtual std::vector<std::string> keys() const = 0;

  // Each returns false (after one log line) when the write did not persist;
  // the cache then keeps the previous value.
  virtual bool setString(const std::string& key, const std::string& value) = 0;
  virtual bool setBool(const std::string& key, bool value) = 0;
  virtual bool setInt(const std::string& key, int64_t value) = 0;
  virtual bool setDouble(const std::string& key, double value) = 0;
  virtual bool setStringList(const std::string& key, const std::vector<std::string>& value) = 0;
  virtual bool remove(const std::string& key) = 0;

  // Stores a large string (a document) without making the caller wait for
  // the disk: reads see it at once, done(saved) runs later on the calling
  // thread's main context (or at once). Of a burst of writes to one key at
  // most one is in flight and one queued; a replaced write's done gets the
  // result of the write that replaced it. value must not change afterwards.
  virtual void setStringInBackground(const std::string& key, std::shared_ptr<const std::string> value,
                                     std::function<void(bool saved)> done);

  // The same for a value given as pieces, which are not joined where the
  // store can write them one after another; no piece may change afterwards.
  virtual void setPiecesInBackground(const std::string& key, StringPieces pieces,
                                     std::function<void(bool saved)> done);

  // A setStringInBackground whose value is offered while it is produced.
  // The handle must not outlive the store.
  virtual std::unique_ptr<StringInBackground> beginStringInBackground(const std::string& key);

  // The string under key a piece at a time, so a large document need not be
  // held whole; nullptr when key holds no string. Nothing may write the key
  // while the reader is open.
  virtual std::unique_ptr<StringReader> openStringReader(const std::string& key) const;

  // Re-reads the backing store (other instances may have written).
  virtual void reload() = 0;

  // Lands every background write, then lets go of the backing store: the
  // store reads empty and refuses writes afterwards. For the end of the
  // process, when the last document must not die with the writer thread.
  virtual void close() {}
};

// The folder of the local state: $TAMLO_DATA_DIR, else
// $XDG_DATA_HOME/velkanstrom-tamlo (~/.local/share/velkanstrom-tamlo).
std::string dataDirectory();

// SQLite store at <dir>/preferences.sqlite3 (created when missing). A file
// that cannot be opened or is corrupt is moved aside to
// preferences.sqlite3.corrupt-<epoch ms> and the store starts empty.
std::shared_ptr<PreferenceStore> openSqlitePreferenceStore(const std::string& dir);
std::shared_ptr<PreferenceStore> makeInMemoryPreferenceStore();

}  // namespace tamlo::platform
