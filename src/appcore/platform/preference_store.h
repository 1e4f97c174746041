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

// A finished file of the store's, held open: a value written earlier stays
// readable through it for as long as it is held, even after the store has
// replaced or deleted the file.
class StoredFile {
 public:
  // Takes the descriptor.
  StoredFile(int fd, size_t size) : fd_(fd), size_(size) {}
  ~StoredFile();
  StoredFile(const StoredFile&) = delete;
  StoredFile& operator=(const StoredFile&) = delete;
  size_t size() const { return size_; }
  // Copies n bytes from offset; false when the file cannot give them.
  bool read(size_t offset, char* out, size_t n) const;

 private:
  int fd_;
  size_t size_;
};

// A stored string read a piece at a time (PreferenceStore::openStringReader).
class StringReader {
 public:
  virtual ~StringReader() = default;
  virtual size_t size() const = 0;
  // Copies up to n of the next bytes into out; 0 at the end, and also when
  // the backing store refuses a read, which failed() then tells.
  virtual size_t read(char* out, size_t n) = 0;
  virtual bool failed() const { return false; }
  // The file read, when the string lies whole in a file of the store's own.
  virtual std::shared_ptr<const StoredFile> file() const { return nullptr; }
};

// A piece of a string: bytes in memory, or a range of a stored file, so a
// value that repeats much of an earlier one need not hold that part in memory.
struct StringPiece {
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const StoredFile> file;
  size_t offset = 0, length = 0;

  StringPiece() = default;
  StringPiece(std::shared_ptr<const std::string> t) : text(std::move(t)) {}  // NOLINT: implicit on purpose
  static StringPiece inFile(std::shared_ptr<const StoredFile> file, size_t offset, size_t length);
  size_t size() const { return text ? text->size() : length; }
  // Copies n of its bytes from from; false when a file's range cannot be read.
  bool copy(size_t from, char* out, size_t n) const;
  // False as copy (out then holds a part of it).
  bool appendTo(std::string& out) const;
};

// A string given as pieces: its value is their bytes joined in order.
using StringPieces = std::vector<StringPiece>;

// Where a value given as pieces landed: saved, and the file that now holds
// exactly its bytes when it went to a file of its own (null otherwise, and
// for a value a newer one replaced before it was written).
using PiecesDone = std::function<void(bool saved, std::shared_ptr<const StoredFile> file)>;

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

  // Stores a large string (a document), given as pieces, without making the
  // caller wait for the disk: reads see it at once, done(saved) runs later on
  // the calling thread's main context (or at once). Of a burst of writes to
  // one key at most one is in flight and one queued; a replaced write's done
  // gets the result of the write that replaced it. The pieces are not joined
  // where the store can write them one after another; no piece may change
  // afterwards.
  virtual void setPiecesInBackground(const std::string& key, StringPieces pieces, PiecesDone done);

  // The string under key a piece at a time, so a large document need not be
  // held whole; nullptr when key holds no string. Nothing may write the key
  // while the reader is open.
  virtual std::unique_ptr<StringReader> openStringReader(const std::string& key) const;

  // False when the backing store can be read but not written (a read-only
  // data folder): every write is then refused.
  virtual bool writable() const { return true; }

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
// preferences.sqlite3.corrupt-<epoch ms> and the store starts empty. A file
// in a folder this process may not write is read as it is, and the store is
// not writable().
std::shared_ptr<PreferenceStore> openSqlitePreferenceStore(const std::string& dir);
std::shared_ptr<PreferenceStore> makeInMemoryPreferenceStore();

}  // namespace tamlo::platform
