// An optional, immutable string held in one pointer. A node carries six
// optional texts (details, owners, creator, assignee, rule) that most nodes
// leave empty; as std::optional<std::string> they took 240 bytes of every
// node, here 48. Copies share the text, so a user's id on every node of a
// tree read in (or cloned) is held once. The text is replaced by assigning;
// it is never changed in place.
// It reads like the std::optional it replaced, and converts to one for the
// callers that take one (a copy; hot callers take a view instead).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tamlo {

class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(std::nullopt_t) {}
  OptionalText(std::string text) : block_(new Block(std::move(text))) {}
  OptionalText(const char* text) : OptionalText(std::string(text)) {}
  OptionalText(std::optional<std::string> text) {
    if (text) block_ = new Block(std::move(*text));
  }
  OptionalText(const OptionalText& other) : block_(other.retained()) {}
  OptionalText(OptionalText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  ~OptionalText() { release(); }

  OptionalText& operator=(const OptionalText& other) {
    Block* kept = other.retained();
    release();
    block_ = kept;
    return *this;
  }
  OptionalText& operator=(OptionalText&& other) noexcept {
    if (this != &other) {
      release();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  OptionalText& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  OptionalText& operator=(std::string text) { return *this = OptionalText(std::move(text)); }
  OptionalText& operator=(const char* text) { return *this = OptionalText(text); }
  OptionalText& operator=(std::optional<std::string> text) { return *this = OptionalText(std::move(text)); }

  bool has_value() const { return block_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return block_->text; }
  const std::string* operator->() const { return &block_->text; }
  const std::string& value() const { return block_ ? block_->text : throw std::bad_optional_access(); }
  std::string value_or(std::string_view fallback) const {
    return block_ ? block_->text : std::string(fallback);
  }
  void reset() { release(); }
  const std::string& emplace(std::string text) {
    *this = std::move(text);
    return block_->text;
  }

  // A view of the text, or none; no copy.
  std::optional<std::string_view> view() const {
    if (!block_) return std::nullopt;
    return std::string_view(block_->text);
  }
  operator std::optional<std::string_view>() const { return view(); }
  operator std::optional<std::string>() const {
    if (!block_) return std::nullopt;
    return block_->text;
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    return a.block_ == b.block_ || a.view() == b.view();
  }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
    return b ? a == *b : !a;
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a; }
  friend bool operator==(const OptionalText& a, const std::string& b) { return a && *a == b; }
  friend bool operator==(const OptionalText& a, const char* b) { return a && *a == b; }

 private:
  struct Block {
    explicit Block(std::string t) : text(std::move(t)) {}
    // Nodes are copied for snapshots read on other threads.
    std::atomic<uint32_t> refs{1};
    const std::string text;
  };

  Block* retained() const {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
    return block_;
  }
  void release() {
    Block* block = std::exchange(block_, nullptr);
    if (block && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
  }

  Block* block_ = nullptr;
};

}  // namespace tamlo
