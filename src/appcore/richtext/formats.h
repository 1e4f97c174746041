// The formats the editor offers and the rules it applies to them: which
// line formats exclude each other, how a line looks, and the editor's keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamlo::richtext {

// Inline formats with a look of their own; every other attribute is kept
// but not shown.
bool isShownInlineAttribute(std::string_view key);

// A line's new attributes after the user picked key=value: picking the
// value it already has removes it; header, list, quote and code block
// exclude each other; align "left" is no attribute at all.
nlohmann::json toggleLineFormat(const nlohmann::json& lineAttributes, const std::string& key,
                                const nlohmann::json& value);
// The same attributes with the check of a check-list line flipped; null
// when the line is no check-list line.
nlohmann::json toggleChecked(const nlohmann::json& lineAttributes);

// How a line is drawn, from its attributes.
struct LineLook {
  enum class List { none, bullet, ordered, checked, unchecked };
  int header = 0;  // 1..3; 0 for body text
  List list = List::none;
  bool quote = false;
  bool code = false;
  std::string align;  // "", "center", "right", "justify"
};
LineLook lineLookOf(const nlohmann::json& lineAttributes);

enum class EditorKey { none, undo, redo, bold, italic, underline };
// keyval and modifiers as GDK reports them.
EditorKey editorKeyFor(uint32_t keyval, uint32_t modifiers);

// Accepts http, https and mailto addresses only; a web address without its
// scheme gets https://; the rest is no link.
std::optional<std::string> normalizeLink(std::string_view text);

}  // namespace tamlo::richtext
