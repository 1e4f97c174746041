// Rich text as stored in notes and details: a Delta list of operations, and
// the line model the editor works on. Documents from other devices must come
// back out unchanged, so whatever this code does not understand (attributes,
// embed kinds, operations of an unknown shape) is carried along verbatim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamlo::richtext {

// Attributes that shape a whole line; they sit on the line's "\n".
bool isBlockAttribute(std::string_view key);

// One operation of a Delta list, as read.
struct Op {
  enum class Kind { text, embed, raw };
  Kind kind = Kind::text;
  std::string text;           // text: the inserted characters
  nlohmann::json value;       // embed: the inserted object; raw: the whole op object
  nlohmann::json attributes;  // an object, or null for none
  friend bool operator==(const Op&, const Op&) = default;
};

// A piece of one line: a run of text, an embed, or an operation kept opaque.
// text runs never hold "\n".
using Segment = Op;

struct Line {
  std::vector<Segment> segments;
  // The attributes of the line's "\n" (block formats, and whatever else a
  // writer put there); object or null.
  nlohmann::json blockAttributes;
  bool terminated = true;  // false only for a last line without "\n"
  friend bool operator==(const Line&, const Line&) = default;
};

struct Document {
  std::vector<Line> lines;
  friend bool operator==(const Document&, const Document&) = default;
};

// Adds text to the line's end, joining the last run when its attributes match.
void appendTextRun(Line& line, std::string_view text, const nlohmann::json& attributes);

// Strict reading: a JSON list (or {"ops": list}) of objects, nested at most
// a few levels. Anything else is no Delta (nullopt). Ops that are neither a
// text nor an embed insert are kept as raw ops.
std::optional<std::vector<Op>> parseOps(std::string_view text);
Document documentFromOps(const std::vector<Op>& ops);
// Adjacent text runs with equal attributes merge, as every Delta writer does.
std::vector<Op> opsFromDocument(const Document& doc);
std::string writeOps(const std::vector<Op>& ops);

// A line written as Delta text once, so that a save joins it again with its
// neighbours instead of writing it anew. Its runs are merged within the
// line; a text run at either end may still merge with the next line's.
struct WrittenRun {
  bool text = true;
  std::string json;        // text: the escaped characters without quotes; else the whole op
  std::string attributes;  // text: the written attributes, "" for none
  int attributesOf = -1;   // text: the segment that gave them, -1 for the line break
};
struct WrittenLine {
  std::vector<WrittenRun> runs;
  bool hasContent = false;
};
WrittenLine writeLine(const Line& line);

// Joins written lines into the text writeDocument gives for those lines. The
// lines must stay alive and unchanged until finish().
class LineJoiner {
 public:
  void add(const Line& line, const WrittenLine& written);
  std::string finish();

 private:
  void closeRun();

  std::string out_ = "[";
  const nlohmann::json* openAttributes_ = nullptr;  // of the text run still open
  const std::string* openAttributesText_ = nullptr;
};

// "" gives an empty document; a Delta text that document; anything else one
// line per line of the text, as plain text (invalid UTF-8 made valid).
Document readContent(std::string_view content);
std::string writeDocument(const Document& doc);
Document plainDocument(std::string_view text);

// Every character the document shows, "\n" ending each line; an embed counts
// as one character (U+FFFC), a raw op as none.
std::string plainText(const Document& doc);
// True when the plain text holds anything but white space.
bool hasContent(const Document& doc);
// The same for a stored note text ("" and blank plain text have none).
bool contentHasText(std::string_view content);

// The character used for an embed in plain text and in the editor.
inline constexpr std::string_view kObjectChar = "\xEF\xBF\xBC";

// An image embed: {"image": src} or {"image": "{\"src\":…,\"w\":…}"}.
struct ImageEmbed {
  std::string src;
  std::optional<double> width;
};
std::optional<ImageEmbed> readImageEmbed(const nlohmann::json& embed);
nlohmann::json makeImageEmbed(const ImageEmbed& image);

// Null and {} both mean no attributes.
bool sameAttributes(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace tamlo::richtext
