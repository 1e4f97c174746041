/*
 * Holds one optional entry per buffer line, each a read Line with its written form, so a save
 * reuses every line no edit reached. touch, split and join keep the slots indexed like the buffer
 * as it changes, resetting the lines they hit. lines, written and warm then fill each run of
 * unknown slots with one ReadLines call through fill. When a read does not have the expected
 * line-by-line shape, clear() empties the cache, and the next fillAll starts from all-unknown
 * slots.
 */
#include "richtext/line_cache.h"

#include <algorithm>

namespace tamlo::richtext {

namespace {

// The stand-in for an empty last line: it adds nothing to the document.
bool isNothing(const Line& line) {
  // fill stores such an entry for an empty last buffer line, because reading that line yields no
  // Line.
  return !line.terminated && line.segments.empty();
}

}  // namespace

void LineCache::clear() {
  lines_.clear();
}

void LineCache::touch(int first, int last) {
  const int size = static_cast<int>(lines_.size());
  // Lines outside the cache are skipped, and a negative first starts at zero.
  for (int line = std::max(first, 0); line <= last && line < size; ++line) lines_[line].reset();
}

void LineCache::split(int line, int added) {
  // A position the cache does not hold means it has lost track, so everything is dropped.
  if (line < 0 || line >= static_cast<int>(lines_.size())) return clear();
  lines_[line].reset();
  lines_.insert(lines_.begin() + line + 1, static_cast<size_t>(added), std::nullopt);
}

void LineCache::join(int first, int last) {
  if (first < 0 || last < first || last >= static_cast<int>(lines_.size())) return clear();
  lines_[first].reset();
  // join(2, 4) keeps slot 2 as unknown and removes slots 3 and 4; join(s, s) only resets slot s.
  lines_.erase(lines_.begin() + first + 1, lines_.begin() + last + 1);
}

bool LineCache::fill(int first, int last, int lineCount, const ReadLines& read) {
  Document part = read(first, last);
  const size_t want = static_cast<size_t>(last - first + 1);
  // Only the buffer's last line may read as nothing (when it is empty).
  const bool lastEmpty = last == lineCount - 1 && part.lines.size() + 1 == want;
  if (part.lines.size() != want && !lastEmpty) return false;
  for (size_t i = 0; i < part.lines.size(); ++i) {
    // An unterminated Line anywhere but the buffer's last line means the lines shifted. False here
    // makes the caller clear the cache.
    if (!part.lines[i].terminated && first + static_cast<int>(i) != lineCount - 1) return false;
  }
  for (size_t i = 0; i < part.lines.size(); ++i) {
    WrittenLine written = writeLine(part.lines[i]);
    // Slots first..last must exist; fillAll and warm size lines_ to lineCount before calling.
    lines_[first + i] = Known{std::move(part.lines[i]), std::move(written)};
  }
  if (lastEmpty) lines_[last] = Known{Line{{}, nullptr, false}, {}};
  return true;
}

bool LineCache::fillAll(int lineCount, const ReadLines& read) {
  // A count that does not match means a change went by unseen: trust nothing.
  if (static_cast<int>(lines_.size()) != lineCount)
    lines_.assign(static_cast<size_t>(lineCount), std::nullopt);
  for (int line = 0; line < lineCount;) {
    if (lines_[line]) {
      ++line;
      continue;
    }
    int last = line;
    while (last + 1 < lineCount && !lines_[last + 1]) ++last;
    if (!fill(line, last, lineCount, read)) {
      clear();
      return false;
    }
    line = last + 1;
  }
  return true;
}

std::vector<Line> LineCache::lines(int lineCount, const ReadLines& read) {
  // After a failed fill the cache is empty, so the whole buffer is read in one range instead.
  if (!fillAll(lineCount, read)) return read(0, lineCount - 1).lines;
  std::vector<Line> out;
  out.reserve(lines_.size());
  for (const auto& known : lines_) {
    // Once fillAll succeeds, every slot holds a value.
    if (!isNothing(known->line)) out.push_back(known->line);
  }
  return out;
}

bool LineCache::written(int lineCount, const ReadLines& read,
                        const std::function<void(const Line&, const WrittenLine&)>& each) {
  if (!fillAll(lineCount, read)) return false;
  for (const auto& known : lines_) {
    if (!isNothing(known->line)) each(known->line, known->written);
  }
  return true;
}

bool LineCache::warm(int lineCount, const ReadLines& read, int maxLines) {
  if (static_cast<int>(lines_.size()) != lineCount)
    lines_.assign(static_cast<size_t>(lineCount), std::nullopt);
  // budget counts the lines filled in this call, across all runs.
  int budget = maxLines;
  int line = 0;
  while (budget > 0) {
    while (line < lineCount && lines_[line]) ++line;
    // No unknown line is left, so return false; an idle handler returning this stops.
    if (line == lineCount) return false;
    // A run stops growing at the remaining budget. With maxLines 100 and 250 unknown lines, the
    // first call fills 0..99 and returns true.
    int last = line;
    while (last + 1 < lineCount && last - line + 1 < budget && !lines_[last + 1]) ++last;
    if (!fill(line, last, lineCount, read)) {
      // Left to the next save, which reads the buffer whole.
      clear();
      return false;
    }
    budget -= last - line + 1;
    line = last + 1;
  }
  // The budget is spent; report whether any slot after it is still unknown.
  for (; line < lineCount; ++line) {
    if (!lines_[line]) return true;
  }
  return false;
}

}  // namespace tamlo::richtext
