// The document line of every buffer line, and its written form, kept between
// saves so that a save reads and writes again only the lines an edit touched.
// Indexed like the buffer's lines; a line not known is read anew. Whatever
// cannot be followed line by line calls clear(), and the next read is a whole
// one.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "richtext/delta.h"

namespace tamlo::richtext {

class LineCache {
 public:
  // Reads buffer lines first..last (inclusive) as one range: one Line per
  // line, where an empty last line of the buffer gives none.
  using ReadLines = std::function<Document(int first, int last)>;

  void clear();
  // Lines first..last changed in place.
  void touch(int first, int last);
  // Text with `added` line breaks goes into line `line`.
  void split(int line, int added);
  // Lines first..last become one line (a deletion from first to last).
  void join(int first, int last);
  // The lines of a buffer of lineCount lines; known lines are reused.
  std::vector<Line> lines(int lineCount, const ReadLines& read);
  // Hands each line that adds to the document, with its written form, to
  // each in order. False when the buffer could not be read line by line:
  // nothing was handed over then, and lines() reads it whole.
  bool written(int lineCount, const ReadLines& read,
               const std::function<void(const Line&, const WrittenLine&)>& each);
  // Reads and writes at most maxLines of the lines not known yet, so that
  // later saves find them; true while some are still unknown.
  bool warm(int lineCount, const ReadLines& read, int maxLines);

 private:
  struct Known {
    Line line;
    WrittenLine written;
  };
  bool fill(int first, int last, int lineCount, const ReadLines& read);
  bool fillAll(int lineCount, const ReadLines& read);

  std::vector<std::optional<Known>> lines_;
};

}  // namespace tamlo::richtext
