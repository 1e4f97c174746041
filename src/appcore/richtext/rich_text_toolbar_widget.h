// The formatting bar over a rich-text editor: ten formatting buttons (undo,
// redo, bold, italic, underline, clear, numbered, bullet and check lists,
// link), and on request the picture and sketch buttons, whose actions the
// host gives. Buttons wrap onto centred rows; nothing scrolls.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamlo::richtext {

class RichTextView;

struct RichTextToolbarOptions {
  // The editor the buttons act on now; none (or a read-only one): no effect.
  std::function<RichTextView*()> target;
  // A band of this colour with white (dark) or dark grey icons; none: the
  // theme's second surface and its own text colour.
  std::optional<uint32_t> band;
  bool dark = false;
  bool showInsertButtons = false;
  std::function<void()> onInsertImage;  // none: no button
  std::function<void()> onPasteImage;   // none: no button
  std::function<void()> onInsertSketch;
};

class RichTextToolbar : public Gtk::EventBox {
 public:
  explicit RichTextToolbar(RichTextToolbarOptions options);

 private:
  Gtk::Button* addButton(const char* name, const char* icon, const std::string& tooltip,
                         std::function<void()> onClick);
  void askLink();

  RichTextToolbarOptions options_;
  Gtk::FlowBox buttons_;
};

}  // namespace tamlo::richtext
