/*
 * Converts between delta text, a JSON array of insert ops, and a Document of lines. parseOps keeps
 * well-formed inserts as text or embed ops and any other object as a raw op. documentFromOps
 * splits text at newlines, giving each ended line the attributes of its newline. opsFromDocument
 * and writeDocument go back the other way, merging neighbouring text with equal attributes, while
 * writeOps writes ops as given. writeLine pre-serialises one line and LineJoiner concatenates such
 * lines into one array text; content that is not a delta is read as plain text.
 */
#include "richtext/delta.h"

#include <glib.h>

#include <array>

#include "platform/json_text.h"
#include "platform/map_read.h"

namespace tamlo::richtext {

namespace {

// Attributes and embeds nest a little; documents never need more.
constexpr int kMaxDeltaDepth = 64;

// Null and an empty object both mean no attributes.
bool isEmptyAttributes(const nlohmann::json& a) {
  return a.is_null() || (a.is_object() && a.empty());
}

// A well-formed insert: only "insert" and optional non-empty "attributes".
// Its parts are moved out of op (a megabyte note is read on every open), so
// op is left as it was only when this answers none.
std::optional<Op> readInsert(nlohmann::json& op) {
  auto insert = op.find("insert");
  if (insert == op.end()) return std::nullopt;
  const auto attributes = op.find("attributes");
  const size_t expected = attributes == op.end() ? 1 : 2;
  // Any other key, such as retain or delete, leaves the op raw.
  if (op.size() != expected) return std::nullopt;
  if (attributes != op.end() && (!attributes->is_object() || attributes->empty())) return std::nullopt;
  // Empty text or an empty embed is not an insert either.
  const bool text = insert->is_string() && !insert->get_ref<const std::string&>().empty();
  const bool embed = insert->is_object() && !insert->empty();
  if (!text && !embed) return std::nullopt;
  Op out;
  // The moves happen only after every check has passed, which keeps op intact when the answer is
  // nullopt.
  if (attributes != op.end()) out.attributes = std::move(*attributes);
  if (text) {
    out.kind = Op::Kind::text;
    out.text = std::move(insert->get_ref<std::string&>());
  } else {
    out.kind = Op::Kind::embed;
    out.value = std::move(*insert);
  }
  return out;
}

// Valid text is copied as is; g_utf8_make_valid replaces invalid bytes.
std::string makeValidUtf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// Extends the previous op only when it is text with equal attributes, so "a" then "b", both
// unstyled, become one op "ab". Attributes are stored only when non-empty.
void appendText(std::vector<Op>& ops, std::string_view text, const nlohmann::json& attributes) {
  if (!ops.empty() && ops.back().kind == Op::Kind::text &&
      sameAttributes(ops.back().attributes, attributes)) {
    ops.back().text += text;
    return;
  }
  Op op;
  op.kind = Op::Kind::text;
  op.text = std::string(text);
  if (!isEmptyAttributes(attributes)) op.attributes = attributes;
  ops.push_back(std::move(op));
}

}  // namespace

// Empty text adds nothing, so a newline at the start of a line leaves no empty segment. Unlike
// appendText, this stores attributes even when they are null.
void appendTextRun(Line& line, std::string_view text, const nlohmann::json& attributes) {
  if (text.empty()) return;
  auto& segs = line.segments;
  if (!segs.empty() && segs.back().kind == Op::Kind::text &&
      sameAttributes(segs.back().attributes, attributes)) {
    segs.back().text += text;
    return;
  }
  Op op;
  op.text = std::string(text);
  op.attributes = attributes;
  segs.push_back(std::move(op));
}

bool isBlockAttribute(std::string_view key) {
  static constexpr std::array<std::string_view, 7> kBlock = {"header", "list",   "blockquote", "code-block",
                                                             "align",  "indent", "direction"};
  for (auto k : kBlock) {
    if (k == key) return true;
  }
  return false;
}

// Null and {} count as equal; other values use JSON equality.
bool sameAttributes(const nlohmann::json& a, const nlohmann::json& b) {
  if (isEmptyAttributes(a) || isEmptyAttributes(b)) return isEmptyAttributes(a) && isEmptyAttributes(b);
  return a == b;
}

// Text that is not JSON, is too deep, is not an array, or holds any non-object element gives
// nullopt, which makes readContent fall back to plain text.
std::optional<std::vector<Op>> parseOps(std::string_view text) {
  nlohmann::json list;
  try {
    list = models::readJsonText(text, kMaxDeltaDepth);
  } catch (const models::MapReadError&) {
    return std::nullopt;
  }
  if (!list.is_array()) return std::nullopt;
  std::vector<Op> ops;
  ops.reserve(list.size());
  for (auto& item : list) {
    if (!item.is_object()) return std::nullopt;
    if (auto insert = readInsert(item)) {
      ops.push_back(std::move(*insert));
    } else {
      Op raw;
      raw.kind = Op::Kind::raw;
      raw.value = std::move(item);
      ops.push_back(std::move(raw));
    }
  }
  return ops;
}

// Each newline ends the current line, and that line's block attributes become those of the op
// holding the newline. Embeds and raw ops join the current line whole. For example, unstyled
// "a\nb" gives line "a" ended by the newline and a last line "b" marked unterminated.
Document documentFromOps(const std::vector<Op>& ops) {
  Document doc;
  Line current;
  for (const auto& op : ops) {
    if (op.kind != Op::Kind::text) {
      current.segments.push_back(op);
      continue;
    }
    std::string_view rest = op.text;
    for (size_t nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
      appendTextRun(current, rest.substr(0, nl), op.attributes);
      current.blockAttributes = op.attributes;
      doc.lines.push_back(std::move(current));
      current = Line{};
      rest.remove_prefix(nl + 1);
    }
    appendTextRun(current, rest, op.attributes);
  }
  // An empty tail adds no line.
  if (!current.segments.empty()) {
    current.terminated = false;
    doc.lines.push_back(std::move(current));
  }
  return doc;
}

// Each terminated line ends with a newline op carrying its block attributes, merged into the
// preceding text when the attributes are equal.
std::vector<Op> opsFromDocument(const Document& doc) {
  std::vector<Op> ops;
  for (const auto& line : doc.lines) {
    for (const auto& seg : line.segments) {
      if (seg.kind == Op::Kind::text) {
        appendText(ops, seg.text, seg.attributes);
      } else {
        ops.push_back(seg);
      }
    }
    if (line.terminated) appendText(ops, "\n", line.blockAttributes);
  }
  return ops;
}

namespace {

// Writes ops straight to text, joining adjacent text runs with equal
// attributes on the way: a megabyte note is saved on every page save, so
// nothing is copied into ops first.
class OpsWriter {
 public:
  // One pending run is held, along with a pointer to its attributes. Equal attributes extend the
  // run, and anything else flushes it first. The pointed-to attributes must stay alive until the
  // run is flushed.
  void text(std::string_view text, const nlohmann::json& attributes) {
    if (pending_ && sameAttributes(*pendingAttributes_, attributes)) {
      pendingText_ += text;
      return;
    }
    flush();
    pending_ = true;
    pendingText_.assign(text);
    pendingAttributes_ = &attributes;
  }
  // Flushing first keeps the output order equal to the input order; a raw op is written back as
  // its stored JSON.
  void op(const Op& op) {
    flush();
    if (op.kind == Op::Kind::raw) {
      separate();
      out_ += models::writeJsonText(op.value);
      return;
    }
    separate();
    out_ += "{\"insert\":";
    if (op.kind == Op::Kind::text) {
      models::appendJsonString(out_, op.text);
    } else {
      out_ += models::writeJsonText(op.value);
    }
    close(op.attributes);
  }
  std::string finish() {
    flush();
    out_ += ']';
    return std::move(out_);
  }

 private:
  // out_ starts as "[", so a comma goes before every element except the first.
  void separate() {
    if (out_.size() > 1) out_ += ',';
  }
  void flush() {
    if (!pending_) return;
    pending_ = false;
    separate();
    out_ += "{\"insert\":";
    models::appendJsonString(out_, pendingText_);
    close(*pendingAttributes_);
  }
  // The text of the last attributes is reused when the same object or an equal one follows, which
  // skips serialising them again.
  void close(const nlohmann::json& attributes) {
    if (!isEmptyAttributes(attributes)) {
      // Most runs share a few attribute sets.
      if (&attributes != lastAttributes_ && (!lastAttributes_ || *lastAttributes_ != attributes)) {
        lastText_ = models::writeJsonText(attributes);
      }
      lastAttributes_ = &attributes;
      out_ += ",\"attributes\":";
      out_ += lastText_;
    }
    out_ += '}';
  }

  std::string out_ = "[";
  bool pending_ = false;
  std::string pendingText_;
  const nlohmann::json* pendingAttributes_ = nullptr;
  const nlohmann::json* lastAttributes_ = nullptr;
  std::string lastText_;
};

}  // namespace

// Adjacent text ops are not merged here.
std::string writeOps(const std::vector<Op>& ops) {
  OpsWriter writer;
  for (const auto& op : ops) writer.op(op);
  return writer.finish();
}

namespace {

// Segment -1 stands for the line's block attributes, which its closing newline uses.
const nlohmann::json& attributesOf(const Line& line, int segment) {
  return segment < 0 ? line.blockAttributes : line.segments[static_cast<size_t>(segment)].attributes;
}

// Embeds always count, text counts only if it has a non-whitespace character, and raw ops never
// count.
bool segmentHasContent(const Segment& seg) {
  if (seg.kind == Op::Kind::embed) return true;
  if (seg.kind != Op::Kind::text) return false;
  for (const char* p = seg.text.c_str(); *p; p = g_utf8_next_char(p)) {
    if (!g_unichar_isspace(g_utf8_get_char(p))) return true;
  }
  return false;
}

// Text is stored JSON-escaped without its quotes: appendJsonString gives the quoted form and
// substr drops the two quotes. This lets runs be concatenated inside one string. The run records
// which segment's attributes apply instead of copying them.
void addTextRun(WrittenLine& out, const Line& line, std::string_view text, int segment) {
  const nlohmann::json& attributes = attributesOf(line, segment);
  std::string quoted;
  models::appendJsonString(quoted, text);
  const std::string_view escaped = std::string_view(quoted).substr(1, quoted.size() - 2);
  if (!out.runs.empty() && out.runs.back().text &&
      sameAttributes(attributesOf(line, out.runs.back().attributesOf), attributes)) {
    out.runs.back().json += escaped;
    return;
  }
  WrittenRun run;
  run.json.assign(escaped);
  if (!isEmptyAttributes(attributes)) run.attributes = models::writeJsonText(attributes);
  run.attributesOf = segment;
  out.runs.push_back(std::move(run));
}

}  // namespace

WrittenLine writeLine(const Line& line) {
  WrittenLine out;
  for (size_t i = 0; i < line.segments.size(); ++i) {
    const Segment& seg = line.segments[i];
    out.hasContent = out.hasContent || segmentHasContent(seg);
    if (seg.kind == Op::Kind::text) {
      addTextRun(out, line, seg.text, static_cast<int>(i));
      continue;
    }
    // An op alone writes as writeOps writes it.
    std::string written = writeOps({seg});
    // The op is cut out of its one-element array, turning "[{...}]" into "{...}".
    out.runs.push_back({false, written.substr(1, written.size() - 2), {}, -1});
  }
  if (line.terminated) addTextRun(out, line, "\n", -1);
  return out;
}

// A text run opens a new insert string only when its attributes differ from those of the open run,
// so consecutive lines merge across their boundary. The open run points into line and written,
// which must stay alive until the run is closed.
void LineJoiner::add(const Line& line, const WrittenLine& written) {
  for (const WrittenRun& run : written.runs) {
    if (!run.text) {
      closeRun();
      if (out_.size() > 1) out_ += ',';
      out_ += run.json;
      continue;
    }
    const nlohmann::json& attributes = attributesOf(line, run.attributesOf);
    if (!openAttributes_ || !sameAttributes(*openAttributes_, attributes)) {
      closeRun();
      if (out_.size() > 1) out_ += ',';
      out_ += "{\"insert\":\"";
      openAttributes_ = &attributes;
      openAttributesText_ = &run.attributes;
    }
    out_ += run.json;
  }
}

void LineJoiner::closeRun() {
  if (!openAttributes_) return;
  out_ += '"';
  if (!openAttributesText_->empty()) {
    out_ += ",\"attributes\":";
    out_ += *openAttributesText_;
  }
  out_ += '}';
  openAttributes_ = nullptr;
}

std::string LineJoiner::finish() {
  closeRun();
  out_ += ']';
  return std::move(out_);
}

// The text is repaired to valid UTF-8 and given a final newline if it lacks one, so no
// unterminated tail line is left. For example, "a\nb" becomes "a\nb\n", which gives lines "a" and
// "b".
Document plainDocument(std::string_view text) {
  const std::string valid = makeValidUtf8(text);
  Op op;
  op.text = valid;
  if (valid.empty() || valid.back() != '\n') op.text += '\n';
  return documentFromOps({op});
}

// Empty content gives an empty Document; otherwise a parsable delta wins, and anything else is
// read as plain text.
Document readContent(std::string_view content) {
  if (content.empty()) return {};
  if (auto ops = parseOps(content)) return documentFromOps(*ops);
  return plainDocument(content);
}

// Merges adjacent text, including line-ending newlines, while writing, without building an ops
// vector.
std::string writeDocument(const Document& doc) {
  OpsWriter writer;
  for (const auto& line : doc.lines) {
    for (const auto& seg : line.segments) {
      if (seg.kind == Op::Kind::text) {
        writer.text(seg.text, seg.attributes);
      } else {
        writer.op(seg);
      }
    }
    if (line.terminated) writer.text("\n", line.blockAttributes);
  }
  return writer.finish();
}

// Embeds add kObjectChar, raw ops add nothing, and each terminated line adds a newline.
std::string plainText(const Document& doc) {
  std::string out;
  for (const auto& line : doc.lines) {
    for (const auto& seg : line.segments) {
      if (seg.kind == Op::Kind::text) out += seg.text;
      if (seg.kind == Op::Kind::embed) out += kObjectChar;
    }
    if (line.terminated) out += '\n';
  }
  return out;
}

bool hasContent(const Document& doc) {
  for (const auto& line : doc.lines) {
    for (const auto& seg : line.segments) {
      if (segmentHasContent(seg)) return true;
    }
  }
  return false;
}

// Reads the whole content; text that is only whitespace counts as empty.
bool contentHasText(std::string_view content) {
  return !content.empty() && hasContent(readContent(content));
}

// The image string is either a plain source or the text of an object with src and w. Unparsable
// text or a wrongly typed field keeps the whole string as src, with no width. An object without
// src also keeps the whole string as src but still reads w. For example, {"src":"a.png","w":320}
// gives src a.png and width 320.
std::optional<ImageEmbed> readImageEmbed(const nlohmann::json& embed) {
  if (!embed.is_object()) return std::nullopt;
  auto it = embed.find("image");
  if (it == embed.end() || !it->is_string()) return std::nullopt;
  const auto& data = it->get_ref<const std::string&>();
  ImageEmbed image{data, std::nullopt};
  if (data.empty() || data.front() != '{') return image;
  try {
    auto inner = models::readJsonText(data, 4);
    if (!inner.is_object()) return image;
    const auto src = inner.find("src");
    const auto w = inner.find("w");
    // A value of another type makes the whole data the source, without a width.
    const bool srcOk = src == inner.end() || src->is_null() || src->is_string();
    const bool widthOk = w == inner.end() || w->is_null() || w->is_number();
    if (!srcOk || !widthOk) return image;
    if (src != inner.end() && src->is_string()) image.src = src->get<std::string>();
    if (w != inner.end() && w->is_number()) image.width = w->get<double>();
  } catch (const models::MapReadError&) {
    // Unreadable: the whole data is the source, as a plain address is.
  }
  return image;
}

// ordered_json writes src before w, and w is written only when a width is set.
nlohmann::json makeImageEmbed(const ImageEmbed& image) {
  nlohmann::ordered_json inner = {{"src", image.src}};
  if (image.width) inner["w"] = *image.width;
  return {{"image", models::writeJsonText(inner)}};
}

}  // namespace tamlo::richtext
