// The rich-text editor: a GtkTextView over a Delta document. Every attribute
// becomes a text tag that remembers its key and value, so whatever the
// document holds (shown or not) is read back as it came. Embeds are child
// widgets at anchors. Line formats sit on the line's "\n" like in the Delta;
// a second set of tags only draws them over the whole line.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task.h"
#include "richtext/delta.h"
#include "richtext/edit_history.h"
#include "richtext/image_rules.h"
#include "richtext/line_cache.h"

namespace tamlo::richtext {

class ImageEmbedView;

// How the editor reaches the pictures of a note.
struct ImageServices {
  ImageSourcePolicy policy;
  ImageCaps caps;
  // The bytes behind an http(s) address; none: remote pictures stay boxes.
  std::function<platform::Task<std::string>(std::string url)> fetch;
};

class RichTextView : public Gtk::TextView {
 public:
  RichTextView();
  ~RichTextView() override;

  // Shows content ("" empty, Delta JSON, or plain text); forgets the history.
  // A long note shows its first lines at once and the rest over idle slices;
  // document() and content() always hold all of it.
  void setContent(std::string_view content);
  // Lines of the content are still to be added to the buffer.
  bool loading() const;
  // Lines of the buffer are still to be read for the saves (idle slices
  // after loading, so that the first save is as cheap as later ones).
  bool warming() const { return warmer_.connected(); }
  Document document() const;
  // "" when the document has no content, else its Delta JSON ending in "\n".
  std::string content() const;

  // Before setContent: how pictures are read. Without it only data
  // addresses show.
  void setImageServices(std::shared_ptr<const ImageServices> services) { images_ = std::move(services); }
  // Before setContent: pictures are drawn at most this high.
  void setImageMaxHeight(std::optional<double> height) { imageMaxHeight_ = height; }
  // Puts a picture at the cursor (or the end) as one step of the history:
  // an http(s) address, a data address or a storage address. False on a
  // read-only editor.
  bool insertImage(const std::string& source);
  // The selected picture's embed data ("" when none).
  std::string selectedImage() const;

  void setReadOnly(bool readOnly);
  bool readOnly() const { return readOnly_; }
  void setPlaceholder(std::string text) { placeholder_ = std::move(text); }

  // Formats on the selection (inline) or the selected lines (line formats).
  void toggleInline(const std::string& key);
  bool inlineActive(const std::string& key) const;
  void setLink(const std::optional<std::string>& url);
  void toggleLineFormat(const std::string& key, const nlohmann::json& value);
  void clearFormat();
  // Flips the check of a check-list line (0-based).
  void toggleCheck(int line);

  void undo();
  void redo();
  bool canUndo() const { return history_.canUndo(); }
  bool canRedo() const { return history_.canRedo(); }

  void copyRich();
  void cutRich();
  void pasteRich();
  // Replaces the selection with doc, as one step of the history.
  void insertDocumentAtCursor(const Document& doc);
  Document rangeDocument(const Gtk::TextIter& start, const Gtk::TextIter& end) const;

  // Any edit, format or cursor move.
  sigc::signal<void()>& signalEdited() { return edited_; }

  static constexpr const char* kClipboardTarget = "application/x-tamlo-delta";

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_button_press_event(GdkEventButton* event) override;

 private:
  struct TagInfo {
    bool line = false;  // on a "\n": a line attribute
    std::string key;
    nlohmann::json value;
  };
  struct Programmatic;
  // Enough lines for the first screens of a tall window, and per idle slice
  // few enough that a frame is not held up.
  static constexpr size_t kFirstLines = 200, kFirstChars = 32 * 1024;
  static constexpr size_t kSliceLines = 400, kSliceChars = 48 * 1024;
  // Lines read ahead for the saves per idle slice: a few milliseconds.
  static constexpr int kWarmLines = 300;

  Glib::RefPtr<Gtk::TextTag> attributeTag(bool line, const std::string& key, const nlohmann::json& value);
  Glib::RefPtr<Gtk::TextTag> lookTag(const std::string& name);
  nlohmann::json attributesAt(const Gtk::TextIter& at, bool line) const;
  std::vector<Glib::RefPtr<Gtk::TextTag>> tagsFor(const nlohmann::json& attributes, bool line);
  Gtk::TextIter insertDocument(Gtk::TextIter at, const Document& doc);
  void insertAnchor(Gtk::TextIter& at, const Op& op);
  Gtk::Widget* makeEmbedWidget(const Op& op);
  ImageEmbedView* liveImage(GtkTextChildAnchor* anchor) const;
  void restyleLines(int first, int last);
  void restyleLooks(int first, int last);
  PangoDirection viewDirection() const;
  PangoDirection ownDirection(int line) const;
  void noteDirections(const Glib::ustring& text);
  void keepLineDirections(int first, int last);
  void alignLine(int line, bool mirrored);
  Gtk::TextIter lineEnd(int line) const;
  void setLineAttributes(const Gtk::TextIter& newline, const nlohmann::json& attributes);
  void replaceRange(int64_t offset, int64_t length, const Document& with, bool select);
  void recordFormat(int64_t start, int64_t end, const std::function<void()>& change);
  void selectionOrCursor(Gtk::TextIter& start, Gtk::TextIter& end) const;
  bool loadMore();
  void startWarming();
  void watchLines();
  Document readLines(int first, int last) const;
  void onInserted(const Gtk::TextIter& end, const Glib::ustring& text);
  void onDeleting(const Gtk::TextIter& start, const Gtk::TextIter& end);
  void drawListMarks(const Cairo::RefPtr<Cairo::Context>& cr);
  void drawPlaceholder(const Cairo::RefPtr<Cairo::Context>& cr);
  int checkLineAt(double x, double y) const;
  Gtk::Widget* makeImageWidget(const Glib::RefPtr<Gtk::TextChildAnchor>& anchor, const ImageEmbed& image);
  void showImage(ImageEmbedView& view, const std::string& src);
  void selectImage(GtkTextChildAnchor* anchor);
  void commitImageWidth(GtkTextChildAnchor* anchor, double width);
  void remeasureImageLine(GtkTextChildAnchor* anchor);
  void fitImages();
  int imageRoom() const;

  Glib::RefPtr<Gtk::TextBuffer> buffer_;
  std::map<GtkTextTag*, TagInfo> tagInfo_;
  std::map<GtkTextChildAnchor*, Op> anchors_;
  struct ImageSlot {
    Glib::RefPtr<Gtk::TextChildAnchor> anchor;  // held, so a deleted one can be told apart
    ImageEmbedView* view;
  };
  std::map<GtkTextChildAnchor*, ImageSlot> imageViews_;
  std::shared_ptr<const ImageServices> images_;
  std::optional<double> imageMaxHeight_;
  // Decoded once per source: a resize rebuilds the view, not the picture.
  std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> decoded_;
  GtkTextChildAnchor* selectedAnchor_ = nullptr;
  bool savingWidth_ = false;
  EditHistory history_;
  // What the buffer read as at the last document(); edits forget their lines.
  mutable LineCache lineCache_;
  // The lines of the content not in the buffer yet, from restNext_ on.
  std::vector<Line> rest_;
  size_t restNext_ = 0;
  sigc::connection restLoader_;
  sigc::connection warmer_;
  bool loadingRest_ = false;
  nlohmann::json pending_ = nlohmann::json::object();  // inline formats picked with no selection
  bool programmatic_ = false;
  bool readOnly_ = false;
  // A line of the other direction than the view's is or was in the buffer.
  bool otherDirectionSeen_ = false;
  int directedCursorLine_ = -1;
  std::string placeholder_;
  bool wasEmpty_ = true;  // the buffer was empty at its last change
  sigc::signal<void()> edited_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamlo::richtext
