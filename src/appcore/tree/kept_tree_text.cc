#include "tree/kept_tree_text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tamlo {
namespace {

// Runs end where an id says so (once they hold an eighth of the most), so
// an insertion moves the boundaries of its own run only.
constexpr size_t kBoundarySpread = 8;
// A list's middle text (the root's global order) is kept once it is this long.
constexpr size_t kKeptMiddleIds = 64;
// Long contents are hashed and compared in chunks of this size, so neither
// needs a copy of the global order's megabytes at a large tree.
constexpr size_t kChunkBytes = 64 << 10;

using Digest = std::array<unsigned char, 32>;

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) fail();
  }
  void update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) fail();
  }
  Digest finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1) fail();
    return digest;
  }
  static Digest of(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
  }

 private:
  [[noreturn]] static void fail() { throw std::runtime_error("SHA-256 is not available"); }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

void addNumber(std::string& out, uint64_t v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void addText(std::string& out, const std::string& v) {
  addNumber(out, v.size());
  out.append(v);
}

template <class T>
size_t countPresent(const std::vector<T>& items, auto present) {
  return static_cast<size_t>(std::count_if(items.begin(), items.end(), present));
}

// Every byte a subtree's text depends on, in pre-order with each node's
// list lengths, so that two subtrees give the same bytes only if they are
// written alike.
void appendSubtreeBytes(const TodoNode& top, std::string& out) {
  std::vector<const TodoNode*> stack{&top};
  while (!stack.empty()) {
    const TodoNode& n = *stack.back();
    stack.pop_back();
    appendNodeContentBytes(n, out);
    addNumber(out, countPresent(n.children, [](const TodoNodePtr& c) { return c != nullptr; }));
    addNumber(out, countPresent(n.trashBin, [](const TrashedItem& t) { return t.node != nullptr; }));
    for (auto t = n.trashBin.rbegin(); t != n.trashBin.rend(); ++t) {
      if (!t->node) continue;
      stack.push_back(t->node.get());
    }
    for (auto c = n.children.rbegin(); c != n.children.rend(); ++c) {
      if (*c) stack.push_back(c->get());
    }
    for (const TrashedItem& t : n.trashBin) {
      if (!t.node) continue;
      addText(out, t.parentId);
      addNumber(out, static_cast<uint64_t>(t.position));
      addNumber(out, static_cast<uint64_t>(t.deletedAt));
    }
  }
}

}  // namespace

struct KeptTreeText::Frame {
  TodoNodePtr owned;
  const TodoNode* node;
  bool trash = false;  // past the children, in the trash entries
  size_t next = 0;     // the next element's index in its list
  size_t cursor = 0;   // the next element's place in sizes_
  bool any = false;    // an element of the list is written
  // The tail of a large trash entry being written, copied as the encoder does.
  bool tailOpen = false;
  std::string tailParentId{};
  int64_t tailPosition = 0, tailDeletedAt = 0;
};

size_t KeptTreeText::DigestHash::operator()(const Digest& d) const {
  size_t h;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

KeptTreeText::KeptTreeText(size_t maxRunNodes) : maxRunNodes_(std::max<size_t>(1, maxRunNodes)) {}
KeptTreeText::~KeptTreeText() = default;

void KeptTreeText::startMatching(TodoNodePtr root, std::shared_ptr<const platform::StoredFile> file) {
  start(std::move(root));
  if (whole_ || !file) {
    stack_.clear();  // nothing to match: a tree written whole keeps no runs
    whole_ = false;
    wholeText_ = {};
    matchFailed_ = true;  // keeps what is kept
    return;
  }
  matching_ = std::move(file);
}

void KeptTreeText::start(TodoNodePtr root) {
  // Runs of a document left unfinished are as good as the kept ones.
  kept_.merge(next_);
  next_.clear();
  stack_.clear();
  pieces_.clear();
  glue_.clear();
  placing_.clear();
  written_ = 0;
  matching_.reset();
  matchFailed_ = false;
  running_ = {};
  measure(*root);
  if (whole_) {
    encoder_.start(std::move(root), wholeText_);
    return;
  }
  appendNodeOpening(*root, glue_);
  const TodoNode* top = root.get();
  stack_.push_back({std::move(root), top, false, 0, 1});
}

// Subtree sizes in the order the document is written. A tree as deep as the
// document's bound is written whole, so that it is cut exactly as before.
void KeptTreeText::measure(const TodoNode& root) {
  sizes_.clear();
  whole_ = false;
  struct Open {
    const TodoNode* node;
    size_t index;
    size_t child = 0, trash = 0;
  };
  std::vector<Open> open{{&root, 0}};
  sizes_.push_back(0);
  while (!open.empty()) {
    Open& o = open.back();
    const TodoNode* next = nullptr;
    while (!next && o.child < o.node->children.size()) next = o.node->children[o.child++].get();
    while (!next && o.trash < o.node->trashBin.size()) next = o.node->trashBin[o.trash++].node.get();
    if (!next) {
      sizes_[o.index] = static_cast<uint32_t>(sizes_.size() - o.index);
      open.pop_back();
      continue;
    }
    if (open.size() + 1 >= static_cast<size_t>(kMaxTreeDepth)) {
      whole_ = true;
      sizes_.clear();
      return;
    }
    open.push_back({next, sizes_.size()});
    sizes_.push_back(0);
  }
}

size_t KeptTreeText::sizeAt(size_t index) const {
  // Past the measured tree (it changed without a restart): descend, which
  // reads only nodes the frames own.
  return index < sizes_.size() ? sizes_[index] : std::numeric_limits<size_t>::max();
}

bool KeptTreeText::step(size_t nodeBudget) {
  if (whole_) {
    finishWhole(false);
    return !whole_;
  }
  const size_t budget = std::max<size_t>(1, nodeBudget);
  size_t used = 0;
  while (!stack_.empty()) {
    used += advance();
    if (stack_.empty()) break;
    if (used >= budget) return false;
  }
  flushGlue();
  if (matchFailed_) {
    kept_.merge(next_);
  } else {
    kept_ = std::move(next_);
  }
  next_.clear();
  matching_.reset();
  found_ = {};
  ours_ = {};
  figures_ = running_;
  figures_.keptBytes = heldBytes();
  return true;
}

void KeptTreeText::finishWhole(bool all) {
  if (!encoder_.step(all ? std::numeric_limits<size_t>::max() : maxRunNodes_)) return;
  pieces_ = {Piece(std::make_shared<const std::string>(std::move(wholeText_)))};
  wholeText_ = {};
  whole_ = false;
  kept_.clear();
  placing_.clear();
  running_ = {};
  figures_ = {};
}

size_t KeptTreeText::nextElement(const Frame& f, size_t from) const {
  const TodoNode& n = *f.node;
  if (!f.trash) {
    while (from < n.children.size() && !n.children[from]) ++from;
    return from;
  }
  while (from < n.trashBin.size() && !n.trashBin[from].node) ++from;
  return from;
}

size_t KeptTreeText::advance() {
  Frame& f = stack_.back();
  const TodoNode& n = *f.node;
  const size_t count = f.trash ? n.trashBin.size() : n.children.size();
  const size_t i = nextElement(f, f.next);
  if (i < count) {
    const size_t size = sizeAt(f.cursor);
    if (size <= maxRunNodes_) return gatherRun(f);
    // Too large for a run: its own parts, then its runs.
    if (f.any) glue_.push_back(',');
    f.any = true;
    f.next = i + 1;
    const size_t at = f.cursor;
    f.cursor = size == std::numeric_limits<size_t>::max() ? size : f.cursor + size;
    TodoNodePtr child = f.trash ? n.trashBin[i].node : n.children[i];
    if (f.trash) {
      const TrashedItem& item = n.trashBin[i];
      f.tailOpen = true;
      f.tailParentId = item.parentId;
      f.tailPosition = item.position;
      f.tailDeletedAt = item.deletedAt;
      glue_.append("{\"node\":");
    }
    appendNodeOpening(*child, glue_);
    const TodoNode* raw = child.get();
    stack_.push_back(
        {std::move(child), raw, false, 0, at == std::numeric_limits<size_t>::max() ? at : at + 1});
    return 1;
  }
  if (!f.trash) {
    f.trash = true;
    f.next = 0;
    f.any = false;
    if (n.globalOrder.size() < kKeptMiddleIds) {
      appendNodeMiddle(n, glue_);
      return 0;
    }
    Sha256 hash;
    bytes_.assign(1, 'G');
    for (const std::string& id : n.globalOrder) {
      addText(bytes_, id);
      if (bytes_.size() < kChunkBytes) continue;
      hash.update(bytes_);
      bytes_.clear();
    }
    hash.update(bytes_);
    return writeKept(hash.finish(), [&n](std::string& text) { appendNodeMiddle(n, text); });
  }
  appendNodeClosing(n, glue_);
  stack_.pop_back();
  if (!stack_.empty() && stack_.back().tailOpen) {
    Frame& parent = stack_.back();
    appendTrashTail(parent.tailParentId, parent.tailPosition, parent.tailDeletedAt, glue_);
    parent.tailOpen = false;
  }
  return 1;
}

size_t KeptTreeText::gatherRun(Frame& f) {
  const TodoNode& n = *f.node;
  std::vector<Element> run;
  size_t nodes = 0;
  for (;;) {
    const size_t i = nextElement(f, f.next);
    if (i >= (f.trash ? n.trashBin.size() : n.children.size())) break;
    const size_t size = sizeAt(f.cursor);
    if (size > maxRunNodes_ || nodes + size > maxRunNodes_) break;
    const TrashedItem* item = f.trash ? &n.trashBin[i] : nullptr;
    const TodoNode* node = item ? item->node.get() : n.children[i].get();
    run.push_back({node, item});
    f.next = i + 1;
    f.cursor += size;
    nodes += size;
    if (nodes * kBoundarySpread >= maxRunNodes_ && std::hash<std::string>{}(node->id) % kBoundarySpread == 0)
      break;
  }
  if (f.any) glue_.push_back(',');
  f.any = true;
  bytes_.assign(1, f.trash ? 'T' : 'C');
  for (const Element& e : run) {
    if (e.item) {
      addText(bytes_, e.item->parentId);
      addNumber(bytes_, static_cast<uint64_t>(e.item->position));
      addNumber(bytes_, static_cast<uint64_t>(e.item->deletedAt));
    }
    appendSubtreeBytes(*e.node, bytes_);
  }
  writeKept(Sha256::of(bytes_), [this, &run](std::string& text) {
    for (size_t k = 0; k < run.size(); ++k) {
      if (k) text.push_back(',');
      if (run[k].item) text.append("{\"node\":");
      encoder_.appendWhole(*run[k].node, text);
      if (const TrashedItem* t = run[k].item) appendTrashTail(t->parentId, t->position, t->deletedAt, text);
    }
  });
  return std::max<size_t>(1, nodes);
}

size_t KeptTreeText::writeKept(const Digest& digest, const std::function<void(std::string&)>& write) {
  flushGlue();
  if (stack_.empty()) return 1;  // the glue did not match the file
  Piece piece;
  if (auto it = kept_.find(digest); it != kept_.end()) {
    piece = it->second;
  } else if (auto again = next_.find(digest); again != next_.end()) {
    piece = again->second;
  }
  if (piece.text || piece.file) {
    ++running_.reusedRuns;
  } else {
    std::string text;
    write(text);
    piece = Piece(std::make_shared<const std::string>(std::move(text)));
    ++running_.writtenRuns;
  }
  if (matching_) {
    if (!matchesFile(piece)) {
      stopMatching();
      return 1;
    }
    piece = Piece::inFile(matching_, written_, piece.size());
  }
  next_.emplace(digest, piece);
  placing_.push_back({digest, written_, piece.size()});
  place(std::move(piece));
  return 1;
}

void KeptTreeText::place(Piece piece) {
  if (matching_ && !matchesFile(piece)) {
    stopMatching();
    return;
  }
  written_ += piece.size();
  if (!matching_) pieces_.push_back(std::move(piece));
}

bool KeptTreeText::matchesFile(const Piece& piece) {
  const size_t n = piece.size();
  if (piece.file == matching_ && piece.offset == written_) return true;
  if (written_ > matching_->size() || n > matching_->size() - written_) return false;
  for (size_t done = 0; done < n; done += kChunkBytes) {
    const size_t m = std::min(kChunkBytes, n - done);
    found_.resize(m);
    ours_.resize(m);
    if (!matching_->read(written_ + done, found_.data(), m) || !piece.copy(done, ours_.data(), m) ||
        ours_ != found_)
      return false;
  }
  return true;
}

// The file is not this tree's document from here on; what matched is kept.
void KeptTreeText::stopMatching() {
  stack_.clear();
  glue_.clear();
  matchFailed_ = true;
}

void KeptTreeText::flushGlue() {
  if (glue_.empty()) return;
  Piece glue(std::make_shared<const std::string>(std::move(glue_)));
  glue_ = {};
  place(std::move(glue));
}

std::vector<KeptTreeText::Piece> KeptTreeText::takePieces() {
  if (whole_) finishWhole(true);
  while (!stack_.empty()) step(std::numeric_limits<size_t>::max());
  ++finished_;
  placed_ = std::move(placing_);
  placing_.clear();
  placedSize_ = 0;
  for (const Piece& piece : pieces_) placedSize_ += piece.size();
  return std::move(pieces_);
}

void KeptTreeText::landed(uint64_t document, const std::shared_ptr<const platform::StoredFile>& file) {
  if (document != finished_ || !file || file->size() != placedSize_) return;
  for (const Placed& p : placed_) {
    const Piece range = Piece::inFile(file, p.offset, p.length);
    // Under either map: a document begun since may have taken the run over.
    if (auto it = kept_.find(p.digest); it != kept_.end()) it->second = range;
    if (auto it = next_.find(p.digest); it != next_.end()) it->second = range;
  }
  placed_.clear();
}

void KeptTreeText::forget() {
  kept_.clear();
  next_.clear();
  placed_.clear();
}

size_t KeptTreeText::heldBytes() const {
  size_t bytes = 0;
  for (const auto& [digest, piece] : kept_) {
    if (piece.text) bytes += piece.text->size();
  }
  return bytes;
}

}  // namespace tamlo
