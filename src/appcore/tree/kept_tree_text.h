// Writes a tree's document as a list of pieces whose joined bytes are
// exactly encodeTreeDocument's text, keeping runs of sibling subtrees from
// one document to the next (as text until the document holding them has
// landed in a file, then as ranges of that file). A run whose content has not
// changed (the same SHA-256 of every byte it encodes) is handed out again as
// it was, so one edit encodes only the runs it touched and the openings of
// the large lists above them; unchanged runs are found without being told
// which nodes changed.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/preference_store.h"
#include "tree/todo_node.h"
#include "tree/tree_text_encoder.h"

namespace tamlo {

class KeptTreeText {
 public:
  // A run's text in memory until the document holding it has landed in a
  // file, then a range of that file.
  using Piece = platform::StringPiece;
  // A run ends once it holds this many nodes at the latest; a subtree larger
  // than a run is written as its opening, its runs and its closing.
  static constexpr size_t kMaxRunNodes = 256;

  explicit KeptTreeText(size_t maxRunNodes = kMaxRunNodes);
  ~KeptTreeText();
  KeptTreeText(const KeptTreeText&) = delete;
  KeptTreeText& operator=(const KeptTreeText&) = delete;

  // Begins the document of root. Like TreeTextEncoder, the pieces are one
  // consistent document only if nothing changed before the last step.
  void start(TodoNodePtr root);
  // Begins reading root's document against file, which should hold it (the
  // document the tree was read from): each run whose text lies there at its
  // place is kept as a range of the file, without holding its text, so the
  // first save after a start repeats it. Stops at the first difference.
  // Steps as after start(); gives no pieces.
  void startMatching(TodoNodePtr root, std::shared_ptr<const platform::StoredFile> file);
  // Writes on until the document is complete (true) or about nodeBudget
  // nodes were read (false); every step gets through one run at least.
  bool step(size_t nodeBudget);
  bool done() const { return stack_.empty() && !whole_; }
  // The finished document's pieces; its runs are kept for the next one.
  std::vector<Piece> takePieces();
  // Names the document takePieces gave last, for landed().
  uint64_t lastDocument() const { return finished_; }
  // The document named so now lies whole in file: its runs are kept as
  // ranges of the file from here on, and their text leaves memory. Anything
  // else (an older document, a file of another size) changes nothing.
  void landed(uint64_t document, const std::shared_ptr<const platform::StoredFile>& file);
  // Drops every kept run, so the next document is written whole (after a
  // document built on them could not be saved).
  void forget();
  // The bytes of kept text in memory.
  size_t heldBytes() const;
  size_t keptRuns() const { return kept_.size(); }
  // As TreeTextEncoder::expectSize, for trees written whole (too deep to split).
  void expectSize(size_t bytes) { encoder_.expectSize(bytes); }

  // What the last finished document cost: runs reused, runs written, and
  // the bytes of text kept in memory for the next one when it was finished.
  struct Figures {
    size_t reusedRuns = 0, writtenRuns = 0, keptBytes = 0;
  };
  const Figures& figures() const { return figures_; }

 private:
  using Digest = std::array<unsigned char, 32>;
  struct DigestHash {
    size_t operator()(const Digest& d) const;
  };
  struct Frame;
  struct Element {
    const TodoNode* node;
    const TrashedItem* item;  // null for a child
  };

  void measure(const TodoNode& root);
  size_t sizeAt(size_t index) const;
  // One unit: a run, a large child's descent, or a list's end.
  size_t advance();
  size_t gatherRun(Frame& f);
  size_t nextElement(const Frame& f, size_t from) const;
  // The piece of the run whose content hashes to digest: the kept one, or
  // written now.
  size_t writeKept(const Digest& digest, const std::function<void(std::string&)>& write);
  void flushGlue();
  void finishWhole(bool all);
  // Places the next piece of the document: checked against the file while
  // matching, else handed out.
  void place(Piece piece);
  bool matchesFile(const Piece& piece);
  void stopMatching();

  size_t maxRunNodes_;
  TreeTextEncoder encoder_;
  std::vector<uint32_t> sizes_;  // subtree node counts, in pre-order
  std::vector<Frame> stack_;
  std::vector<Piece> pieces_;
  std::string glue_;
  std::string bytes_;  // scratch for a run's content
  // Trees too deep to split are written whole, as encodeTreeDocument cuts them.
  bool whole_ = false;
  std::string wholeText_;
  std::unordered_map<Digest, Piece, DigestHash> kept_, next_;
  // Where each run of the document being written lies in it.
  struct Placed {
    Digest digest;
    size_t offset, length;
  };
  std::vector<Placed> placing_, placed_;
  size_t written_ = 0, placedSize_ = 0;
  uint64_t finished_ = 0;
  std::shared_ptr<const platform::StoredFile> matching_;
  bool matchFailed_ = false;
  std::string found_, ours_;  // scratch for a chunk of the file and of a piece while matching
  Figures figures_, running_;
};

}  // namespace tamlo
