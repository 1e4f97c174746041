// Case-insensitive matching of titles for every language of the catalogue.
// ASCII lower-casing misses "Ä"/"ä", the three sigmas and the dotted "İ", so
// both sides are compared in their NFKC case-folded form (which also makes
// composed and decomposed accents equal).
#pragma once

#include <string>
#include <string_view>

namespace tamlo {

// text in NFKC case-folded form, UTF-8; invalid bytes read as U+FFFD.
std::string foldForSearch(std::string_view text);

// A query folded once and matched against many titles.
class SearchQuery {
 public:
  // The query trimmed of surrounding white space, then folded.
  explicit SearchQuery(std::string_view query);
  bool empty() const { return folded_.empty(); }
  const std::string& folded() const { return folded_; }
  // An empty query matches every title.
  bool matches(std::string_view title) const;

 private:
  std::string folded_;
};

}  // namespace tamlo
