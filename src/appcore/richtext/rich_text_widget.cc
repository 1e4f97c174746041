/*
 * Edits a rich-text document in a GTK text view. Line formats are tags on each line's newline
 * character, and inline formats are tags on its text; attributeTag creates both and tagInfo_ maps
 * them back. Embeds are child anchors whose ops anchors_ keeps, and the v: tags only carry looks.
 * insertDocument turns a Document into buffer text, anchors and tags; rangeDocument reads any
 * range back. lineCache_, kept in step by the handlers watchLines connects, lets content() rewrite
 * only changed lines. User edits reach history_ through buffer signal handlers, while the view's
 * own changes run under a Programmatic guard so those handlers skip them.
 */
#include "richtext/rich_text_widget.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/log.h"
#include "richtext/formats.h"
#include "richtext/image_decode_gtk.h"
#include "richtext/image_embed_widget.h"
#include "theme/theme_css.h"

namespace tamlo::richtext {

namespace {

// The extra left margin of list lines. It is also the width of the mark area left of the first
// character, which drawListMarks paints and checkLineAt hit-tests.
constexpr int kListIndent = 28;

// Every look tag that restyleLooks strips from a line before it puts back the ones the line's
// format asks for.
const char* const kLookTags[] = {
    "v:h1",   "v:h2",           "v:h3",          "v:list",          "v:quote",
    "v:code", "v:align-center", "v:align-right", "v:align-justify", "v:align-left"};
// The alignment tags that alignLine replaces.
const char* const kAlignTags[] = {"v:align-left", "v:align-center", "v:align-right", "v:align-justify"};

// The direction of the first letter that has one, as the text view itself
// decides a line's direction (the call it uses is marked old, not replaced).
PangoDirection firstStrongDirection(std::string_view text) {
  // pango_find_base_dir is deprecated, so its warning is silenced around the call. It returns
  // PANGO_DIRECTION_NEUTRAL when no letter has a strong direction.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return pango_find_base_dir(text.data(), static_cast<int>(text.size()));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

int64_t charCount(std::string_view s) {
  // Buffer offsets count characters, not bytes: "é" is two bytes but one character.
  return g_utf8_strlen(s.data(), static_cast<gssize>(s.size()));
}

}  // namespace

struct RichTextView::Programmatic {
  // The previous flag is kept and restored, so a guard nested inside another, such as
  // insertDocument within replaceRange, does not end the outer guard's effect.
  explicit Programmatic(RichTextView& v) : view(v), was(v.programmatic_) { v.programmatic_ = true; }
  ~Programmatic() { view.programmatic_ = was; }
  RichTextView& view;
  bool was;
};

RichTextView::RichTextView() : buffer_(get_buffer()) {
  set_name("tamlo-rich-text");
  // List marks and the placeholder are drawn in the view's colour.
  get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textStrong));
  set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  set_left_margin(12);
  set_right_margin(12);
  set_top_margin(8);
  set_bottom_margin(8);
  // Connected after the default handler, where the iterator has moved to the end of the inserted
  // text; onInserted works back to the start from there.
  buffer_->signal_insert().connect(
      [this](const Gtk::TextIter& end, const Glib::ustring& text, int) { onInserted(end, text); }, true);
  // Connected before the default handler, while the range still holds the text that onDeleting
  // records for undo.
  buffer_->signal_erase().connect(
      [this](const Gtk::TextIter& s, const Gtk::TextIter& e) { onDeleting(s, e); }, false);
  // After the erase, the two edge lines have become one, so that line's look and direction are
  // worked out again.
  buffer_->signal_erase().connect(
      [this](const Gtk::TextIter& s, const Gtk::TextIter&) { restyleLines(s.get_line(), s.get_line()); },
      true);
  // noteDirections needs only the inserted text, not where it lands.
  buffer_->signal_insert().connect(
      [this](const Gtk::TextIter&, const Glib::ustring& text, int) { noteDirections(text); }, false);
  buffer_->signal_mark_set().connect(
      [this](const Gtk::TextIter& at, const Glib::RefPtr<Gtk::TextMark>& mark) {
        // Only moves of the cursor matter; moves of the selection bound are ignored.
        if (mark != buffer_->get_insert()) return;
        // The cursor's line is turned by the view itself; the one it left is ours again.
        if (otherDirectionSeen_ && at.get_line() != directedCursorLine_) {
          const int left = directedCursorLine_;
          keepLineDirections(at.get_line(), at.get_line());
          // The line the cursor left may be gone after a deletion, hence the range check.
          if (left >= 0 && left < buffer_->get_line_count()) keepLineDirections(left, left);
        }
        // The view's own cursor moves, such as loadMore restoring the selection or replaceRange
        // placing the cursor, keep the typing group and pending formats.
        if (programmatic_) return;
        history_.breakTyping();
        // Formats toggled without a selection apply only to text typed before the cursor next
        // moves.
        pending_ = nlohmann::json::object();
        edited_.emit();
      });
  buffer_->signal_changed().connect([this] {
    // The hint may reach below the first line (a larger theme font): the
    // whole view draws anew when it comes or goes, or its lower part stays.
    const bool empty = buffer_->get_char_count() == 0;
    // std::exchange stores the new state and returns the old one. The redraw therefore happens
    // only when the buffer turns empty or stops being empty, and only when a placeholder is set.
    if (std::exchange(wasEmpty_, empty) != empty && !placeholder_.empty()) queue_draw();
    // The rest of a long note arriving is no edit of the user's.
    if (!loadingRest_) edited_.emit();
  });
  // Any change but the width being written takes the picture selection away.
  edited_.connect([this] {
    // commitImageWidth sets savingWidth_ around its replacement, so its own edit keeps the picture
    // selected.
    if (!savingWidth_) selectImage(nullptr);
  });
  // Each new allocation offers every picture the current text column.
  signal_size_allocate().connect([this](Gtk::Allocation&) { fitImages(); });
  watchLines();
  // Keybinding signals gtkmm does not wrap: our formats replace GTK's.
  g_signal_connect(gobj(), "copy-clipboard", G_CALLBACK(+[](GtkTextView* view, gpointer self) {
                     static_cast<RichTextView*>(self)->copyRich();
                     g_signal_stop_emission_by_name(view, "copy-clipboard");
                   }),
                   this);
  g_signal_connect(gobj(), "cut-clipboard", G_CALLBACK(+[](GtkTextView* view, gpointer self) {
                     static_cast<RichTextView*>(self)->cutRich();
                     g_signal_stop_emission_by_name(view, "cut-clipboard");
                   }),
                   this);
  g_signal_connect(gobj(), "paste-clipboard", G_CALLBACK(+[](GtkTextView* view, gpointer self) {
                     static_cast<RichTextView*>(self)->pasteRich();
                     g_signal_stop_emission_by_name(view, "paste-clipboard");
                   }),
                   this);
}

void RichTextView::watchLines() {
  // Before the buffer changes, while the iterators still show the old lines.
  buffer_->signal_insert().connect(
      [this](const Gtk::TextIter& at, const Glib::ustring& text, int) {
        lineCache_.split(at.get_line(),
                         static_cast<int>(std::count(text.raw().begin(), text.raw().end(), '\n')));
      },
      false);
  // An erase from line s to line e leaves one line, which stays unknown.
  buffer_->signal_erase().connect(
      [this](const Gtk::TextIter& s, const Gtk::TextIter& e) { lineCache_.join(s.get_line(), e.get_line()); },
      false);
  buffer_->signal_insert_child_anchor().connect(
      [this](const Gtk::TextIter& at, const Glib::RefPtr<Gtk::TextChildAnchor>&) {
        // An anchor or a pixbuf changes its line's content without a text signal, so that line is
        // marked unknown.
        lineCache_.touch(at.get_line(), at.get_line());
      },
      false);
  buffer_->signal_insert_pixbuf().connect(
      [this](const Gtk::TextIter& at, const Glib::RefPtr<Gdk::Pixbuf>&) {
        lineCache_.touch(at.get_line(), at.get_line());
      },
      false);
  // A tag change alters formats, so each line the range spans is read again at the next save. This
  // includes the view's own look tags.
  auto tagged = [this](const Glib::RefPtr<Gtk::TextTag>&, const Gtk::TextIter& s, const Gtk::TextIter& e) {
    lineCache_.touch(s.get_line(), e.get_line());
  };
  buffer_->signal_apply_tag().connect(tagged, false);
  buffer_->signal_remove_tag().connect(tagged, false);
}

RichTextView::~RichTextView() {
  // Both idle handlers capture this, so they are removed before the view goes.
  restLoader_.disconnect();
  warmer_.disconnect();
}

// ---- tags ----

Glib::RefPtr<Gtk::TextTag> RichTextView::attributeTag(bool line, const std::string& key,
                                                      const nlohmann::json& value) {
  // One tag per kind, key and compact JSON value, looked up before it is created. For example,
  // bold true is "a:bold=true" and a bullet line is "b:list=\"bullet\"". Invalid UTF-8 in a value
  // is replaced, so dump does not throw.
  const std::string name =
      (line ? "b:" : "a:") + key + "=" + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto tag = buffer_->get_tag_table()->lookup(name)) return tag;
  auto tag = buffer_->create_tag(name);
  // Only inline tags with a real value get a look. Line tags hold data only, and restyleLooks adds
  // the matching v: tags. A key with no case here still gets a tag, so it survives a load and a
  // save.
  if (!line && value != false && !value.is_null()) {
    if (key == "bold") tag->property_weight() = Pango::WEIGHT_BOLD;
    if (key == "italic") tag->property_style() = Pango::STYLE_ITALIC;
    if (key == "underline" || key == "link") tag->property_underline() = Pango::UNDERLINE_SINGLE;
    if (key == "strike") tag->property_strikethrough() = true;
  }
  // Keyed by the tag's GObject pointer, which attributesAt and rangeDocument use to read formats
  // back.
  tagInfo_[tag->gobj()] = TagInfo{line, key, value};
  return tag;
}

// Look tags get no tagInfo_ entry, so they never appear in a document.
Glib::RefPtr<Gtk::TextTag> RichTextView::lookTag(const std::string& name) {
  if (auto tag = buffer_->get_tag_table()->lookup(name)) return tag;
  auto tag = buffer_->create_tag(name);
  if (name == "v:h1" || name == "v:h2" || name == "v:h3") {
    // Headers scale by 1.6, 1.35 and 1.15 for levels 1 to 3.
    tag->property_scale() = name == "v:h1" ? 1.6 : name == "v:h2" ? 1.35 : 1.15;
    tag->property_weight() = Pango::WEIGHT_SEMIBOLD;
  } else if (name == "v:list") {
    // The list margin is fixed from the view's left margin when the tag is first made.
    tag->property_left_margin() = get_left_margin() + kListIndent;
  } else if (name == "v:quote") {
    tag->property_left_margin() = get_left_margin() + 16;
    tag->property_style() = Pango::STYLE_ITALIC;
  } else if (name == "v:code") {
    tag->property_family() = "monospace";
  } else if (name == "v:align-center") {
    tag->property_justification() = Gtk::JUSTIFY_CENTER;
  } else if (name == "v:align-right") {
    tag->property_justification() = Gtk::JUSTIFY_RIGHT;
  } else if (name == "v:align-left") {
    tag->property_justification() = Gtk::JUSTIFY_LEFT;
  } else if (name == "v:align-justify") {
    tag->property_justification() = Gtk::JUSTIFY_FILL;
  } else if (name == "v:measure") {
    // Any property that bears on the size; the tag never stays.
    tag->property_pixels_below_lines() = get_pixels_below_lines();
  }
  return tag;
}

nlohmann::json RichTextView::attributesAt(const Gtk::TextIter& at, bool line) const {
  // Stays null, not an empty object, when no tag of this kind is present.
  nlohmann::json out;
  for (const auto& tag : at.get_tags()) {
    auto it = tagInfo_.find(const_cast<GtkTextTag*>(tag->gobj()));
    // Tags without an entry, such as the v: look tags, and tags of the other kind are skipped.
    if (it == tagInfo_.end() || it->second.line != line) continue;
    // Tags sharing a key overwrite each other in list order, so the last one listed wins.
    out[it->second.key] = it->second.value;
  }
  return out;
}

std::vector<Glib::RefPtr<Gtk::TextTag>> RichTextView::tagsFor(const nlohmann::json& attributes, bool line) {
  std::vector<Glib::RefPtr<Gtk::TextTag>> tags;
  // Null or non-object attributes give no tags; setLineAttributes relies on this to clear a line's
  // format.
  if (!attributes.is_object()) return tags;
  for (const auto& [key, value] : attributes.items()) tags.push_back(attributeTag(line, key, value));
  return tags;
}

// ---- reading and writing the buffer ----

namespace {

// Moves whole lines from the front of from (starting at next) into a new
// document until it holds maxLines lines or maxChars bytes of text.
Document takeLines(std::vector<Line>& from, size_t& next, size_t maxLines, size_t maxChars) {
  Document part;
  size_t chars = 0;
  // At least one line is always taken, and the budget is checked before each further line, so a
  // slice can pass maxChars by one line. With maxChars 1000 and lines of 400 bytes, three lines
  // are taken, counted as 1,203.
  while (next < from.size() && part.lines.size() < maxLines && (part.lines.empty() || chars < maxChars)) {
    // Each segment counts its text bytes plus one, so an embed counts as one.
    for (const auto& seg : from[next].segments) chars += seg.text.size() + 1;
    part.lines.push_back(std::move(from[next++]));
  }
  return part;
}

}  // namespace

void RichTextView::setContent(std::string_view content) {
  Programmatic guard(*this);
  // The idle loaders of a previous note must stop before the buffer is replaced.
  restLoader_.disconnect();
  warmer_.disconnect();
  rest_.clear();
  restNext_ = 0;
  buffer_->set_text("");
  // The cleared buffer holds no line of the other direction.
  otherDirectionSeen_ = false;
  // Cleared after set_text, so the join that its erase signalled is dropped as well.
  lineCache_.clear();
  anchors_.clear();
  imageViews_.clear();
  selectedAnchor_ = nullptr;
  // A long note shows its first screens at once; the rest follows in idle
  // slices after the frames, at the end of the buffer.
  Document doc = readContent(content);
  size_t next = 0;
  // The first slice is bounded by kFirstLines and kFirstChars.
  const Document first = takeLines(doc.lines, next, kFirstLines, kFirstChars);
  if (next < doc.lines.size()) {
    // rest_ keeps the whole line list, and restNext_ marks the first line not yet in the buffer.
    rest_ = std::move(doc.lines);
    restNext_ = next;
    restLoader_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &RichTextView::loadMore));
  }
  insertDocument(buffer_->begin(), first);
  buffer_->place_cursor(buffer_->begin());
  // History starts empty, so the loaded text cannot be undone.
  history_.clear();
  pending_ = nlohmann::json::object();
  // For a note loaded in slices, loadMore starts warming after the last slice.
  if (!loading()) startWarming();
}

bool RichTextView::loadMore() {
  const Document part = takeLines(rest_, restNext_, kSliceLines, kSliceChars);
  {
    Programmatic guard(*this);
    // loadingRest_ keeps the changed handler from reporting the slice as an edit.
    loadingRest_ = true;
    // The end moves with the text; the cursor and the selection stay put.
    const int insertAt = buffer_->get_iter_at_mark(buffer_->get_insert()).get_offset();
    const int boundAt = buffer_->get_iter_at_mark(buffer_->get_selection_bound()).get_offset();
    insertDocument(buffer_->end(), part);
    buffer_->select_range(buffer_->get_iter_at_offset(insertAt), buffer_->get_iter_at_offset(boundAt));
    loadingRest_ = false;
  }
  // Returning true keeps the idle source running for the next slice.
  if (restNext_ < rest_.size()) return true;
  // Once everything is in, rest_ is released and loading() turns false.
  rest_.clear();
  restNext_ = 0;
  startWarming();
  return false;
}

void RichTextView::startWarming() {
  warmer_.disconnect();
  // warm returns false once no line is unknown or a read fails, which removes the idle source.
  warmer_ = Glib::signal_idle().connect([this] {
    return lineCache_.warm(
        buffer_->get_line_count(), [this](int first, int last) { return readLines(first, last); },
        kWarmLines);
  });
}

bool RichTextView::loading() const {
  // True while lines loaded in slices remain outside the buffer.
  return restNext_ < rest_.size();
}

Gtk::TextIter RichTextView::insertDocument(Gtk::TextIter at, const Document& doc) {
  Programmatic guard(*this);
  const int64_t base = at.get_offset();
  const int firstLine = at.get_line();
  // One insert of all text, then anchors and tags by offset: a megabyte
  // note opens in one pass instead of one insert per run.
  std::string text;
  struct Run {
    int64_t start, end;
    const nlohmann::json* attributes;
    bool line;
  };
  std::vector<Run> runs;
  // An embed takes one buffer offset but adds nothing to the text; its anchor goes in later at
  // that offset.
  std::vector<std::pair<int64_t, const Op*>> anchors;
  std::vector<int> formattedLines;
  int line = firstLine;
  int64_t offset = base;
  for (const auto& l : doc.lines) {
    for (const auto& seg : l.segments) {
      if (seg.kind != Op::Kind::text) {
        anchors.emplace_back(offset++, &seg);
        continue;
      }
      const int64_t n = charCount(seg.text);
      text += seg.text;
      // Only runs whose attributes differ from none get tags.
      if (!sameAttributes(seg.attributes, nullptr))
        runs.push_back({offset, offset + n, &seg.attributes, false});
      offset += n;
    }
    if (l.terminated) {
      text += '\n';
      if (!sameAttributes(l.blockAttributes, nullptr)) {
        // A line's format covers only its newline character. An unterminated last line has no
        // newline, so none of its format reaches the buffer.
        runs.push_back({offset, offset + 1, &l.blockAttributes, true});
        formattedLines.push_back(line);
      }
      ++offset;
      ++line;
    }
  }
  // One insert fires the buffer signals once. onInserted skips it under the guard, while the line
  // cache still splits.
  buffer_->insert(at, text);
  // Anchors go in by ascending offset, each filling the gap the text left. For "ab", an embed,
  // then "c", the text is "abc" and the anchor goes to offset 2, pushing "c" to 3, where its run
  // expects it.
  for (const auto& [pos, op] : anchors) {
    auto it = buffer_->get_iter_at_offset(static_cast<int>(pos));
    insertAnchor(it, *op);
  }
  // Tags are applied last, when every offset matches the final buffer.
  for (const auto& run : runs) {
    const auto s = buffer_->get_iter_at_offset(static_cast<int>(run.start));
    const auto e = buffer_->get_iter_at_offset(static_cast<int>(run.end));
    for (const auto& tag : tagsFor(*run.attributes, run.line)) buffer_->apply_tag(tag, s, e);
  }
  const auto end = buffer_->get_iter_at_offset(static_cast<int>(offset));
  // New text has no look yet: only lines with a format and the two edge
  // lines (joined to what was there) need one.
  restyleLooks(firstLine, firstLine);
  for (int formatted : formattedLines) restyleLooks(formatted, formatted);
  restyleLooks(end.get_line(), end.get_line());
  keepLineDirections(firstLine, end.get_line());
  // The iterator after the inserted document; replaceRange places the cursor or ends the selection
  // there.
  return buffer_->get_iter_at_offset(static_cast<int>(offset));
}

void RichTextView::insertAnchor(Gtk::TextIter& at, const Op& op) {
  // Known before it enters the buffer: a listener of the insertion that reads
  // the line (a save on every edit) must see the embed, not an empty anchor.
  auto anchor = Gtk::TextChildAnchor::create();
  anchors_[anchor->gobj()] = op;
  buffer_->insert_child_anchor(at, anchor);
  Gtk::Widget* widget = nullptr;
  if (op.kind == Op::Kind::embed) {
    // A picture embed the reader recognises gets an image view; anything else falls back to
    // makeEmbedWidget.
    if (auto image = readImageEmbed(op.value)) widget = makeImageWidget(anchor, *image);
  }
  if (!widget) widget = makeEmbedWidget(op);
  add_child_at_anchor(*widget, anchor);
  widget->show_all();
}

Gtk::Widget* RichTextView::makeEmbedWidget(const Op& op) {
  // An embed or op this editor cannot show: a small mark that keeps its place.
  auto* chip = Gtk::make_managed<Gtk::Label>(op.kind == Op::Kind::embed ? "\xE2\x97\x87" : "");
  chip->get_style_context()->add_class("dim-label");
  return chip;
}

// ---- pictures ----

Gtk::Widget* RichTextView::makeImageWidget(const Glib::RefPtr<Gtk::TextChildAnchor>& anchor,
                                           const ImageEmbed& image) {
  // The anchor pointer is the key that finds this picture's view and op again.
  GtkTextChildAnchor* key = anchor->gobj();
  ImageEmbedView::Hooks hooks;
  hooks.editable = [this] { return !readOnly_; };
  hooks.onSelect = [this, key] { selectImage(key); };
  // After the release has been handled: the write replaces the view that reports it.
  hooks.onWidthCommitted = [this, key](double width) {
    // Deferred to idle and checked against alive_, so a commit arriving after the editor is
    // destroyed does nothing.
    Glib::signal_idle().connect_once([this, key, width, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) commitImageWidth(key, width);
    });
  };
  hooks.onResized = [this, key] { remeasureImageLine(key); };
  auto* view = Gtk::make_managed<ImageEmbedView>(image.width, std::move(hooks));
  // A max height of zero is not passed on.
  if (imageMaxHeight_) view->setMaxHeight(imageMaxHeight_);
  imageViews_[key] = ImageSlot{anchor, view};
  const int width = imageRoom();
  // Before the view is allocated its width is tiny, so no width is offered until there are more
  // than 60 pixels of room; fitImages offers one later.
  if (width > 60) view->setOffered(width);
  // The view is registered before showImage runs, because showImage finds its anchor by scanning
  // imageViews_.
  showImage(*view, image.src);
  return view;
}

// A 400-pixel view with 12-pixel margins leaves 356 pixels of room.
int RichTextView::imageRoom() const {
  // The view's own padding around a picture stays inside the text column, so
  // a picture never widens the editor it sits in.
  return const_cast<RichTextView*>(this)->get_width() - get_left_margin() - get_right_margin() - 20;
}

ImageEmbedView* RichTextView::liveImage(GtkTextChildAnchor* anchor) const {
  auto it = imageViews_.find(anchor);
  // Null for an unknown key, including a null selection, and for an anchor already deleted from
  // the buffer.
  if (it == imageViews_.end() || it->second.anchor->get_deleted()) return nullptr;
  return it->second.view;
}

void RichTextView::showImage(ImageEmbedView& view, const std::string& src) {
  // decoded_ holds results by source string, so a picture used twice is decoded once.
  if (auto cached = decoded_.find(src); cached != decoded_.end()) {
    view.setPixbuf(cached->second);
    return;
  }
  // Without services, the default has no local roots and no fetch. Data URLs decode, local paths
  // are refused, and remote sources stay unloaded.
  static const ImageServices kDataOnly{};
  const ImageServices& services = images_ ? *images_ : kDataOnly;
  DecodedImage decoded;
  switch (classifyImageSource(src, services.policy)) {
    case ImageSourceKind::data:
      decoded = decodeDataUrl(src, services.caps);
      break;
    case ImageSourceKind::localFile:
      decoded = decodeImageFile(src, services.caps);
      break;
    case ImageSourceKind::refused:
      decoded.error = "source not allowed here";
      break;
    case ImageSourceKind::remote: {
      // With no fetch, the view is left without a picture and nothing is logged.
      if (!services.fetch) return;
      // The view may be gone when the bytes arrive: find it again by anchor.
      GtkTextChildAnchor* key = nullptr;
      for (const auto& [k, slot] : imageViews_) {
        if (slot.view == &view) key = k;
      }
      auto load = [](RichTextView* self, std::weak_ptr<bool> alive, GtkTextChildAnchor* key, std::string src,
                     std::shared_ptr<const ImageServices> services) -> platform::Task<void> {
        DecodedImage result;
        try {
          // The coroutine holds its own copy of src and a share of the services, so neither
          // depends on the caller once it suspends.
          const std::string bytes = co_await services->fetch(src);
          result = decodeImageBytes(bytes, services->caps);
        } catch (const std::exception& e) {
          result.error = e.what();
        }
        // Checked after the await, because the editor may have been destroyed while the bytes were
        // on the way.
        if (alive.expired()) co_return;
        if (!result.pixbuf) {
          log::line("image", "not shown: " + result.error);
          co_return;
        }
        self->decoded_[src] = result.pixbuf;
        // The result is cached even when the anchor's view is gone, so a later view of the same
        // source finds it.
        if (auto* v = self->liveImage(key)) v->setPixbuf(result.pixbuf);
      };
      platform::spawn(load(this, alive_, key, src, images_), "image");
      return;
    }
  }
  if (!decoded.pixbuf) {
    log::line("image", "not shown: " + decoded.error);
    // A failed decode gets an empty pixbuf.
    view.setPixbuf({});
    return;
  }
  decoded_[src] = decoded.pixbuf;
  view.setPixbuf(decoded.pixbuf);
}

void RichTextView::selectImage(GtkTextChildAnchor* anchor) {
  if (anchor == selectedAnchor_) return;
  if (auto* old = liveImage(selectedAnchor_)) old->setSelected(false);
  // A read-only view never selects a picture, and a null anchor deselects.
  selectedAnchor_ = readOnly_ ? nullptr : anchor;
  if (auto* now = liveImage(selectedAnchor_)) now->setSelected(true);
}

std::string RichTextView::selectedImage() const {
  if (!liveImage(selectedAnchor_)) return {};
  auto it = anchors_.find(selectedAnchor_);
  // The embed's "image" field is the source string. No selection, a deleted anchor or an op
  // without that field gives an empty string.
  if (it == anchors_.end() || !it->second.value.contains("image")) return {};
  return it->second.value["image"].get<std::string>();
}

void RichTextView::commitImageWidth(GtkTextChildAnchor* key, double width) {
  auto slot = imageViews_.find(key);
  auto op = anchors_.find(key);
  if (readOnly_ || slot == imageViews_.end() || op == anchors_.end() || slot->second.anchor->get_deleted())
    return;
  auto image = readImageEmbed(op->second.value);
  if (!image) return;
  const int64_t offset = buffer_->get_iter_at_child_anchor(slot->second.anchor).get_offset();
  Op replaced = op->second;
  // The new op keeps the source and stores the committed width.
  replaced.value = makeImageEmbed({image->src, width});
  Document after;
  Line line;
  line.segments.push_back(replaced);
  line.terminated = false;
  after.lines.push_back(std::move(line));
  // before holds the single anchor character, for undo.
  Document before = rangeDocument(buffer_->get_iter_at_offset(static_cast<int>(offset)),
                                  buffer_->get_iter_at_offset(static_cast<int>(offset + 1)));
  // savingWidth_ keeps the edited_ handler from deselecting during the replacement.
  savingWidth_ = true;
  // The old anchor and its view are erased, and a new anchor is inserted at the same offset.
  replaceRange(offset, 1, after, false);
  // Breaking the typing group first makes the resize an undo step of its own.
  history_.breakTyping();
  history_.record({offset, std::move(before), std::move(after), false});
  // The new picture stays selected.
  auto at = buffer_->get_iter_at_offset(static_cast<int>(offset));
  if (auto anchor = at.get_child_anchor()) {
    // Cleared first, so selectImage's check for an unchanged anchor cannot skip the new view.
    selectedAnchor_ = nullptr;
    selectImage(const_cast<GtkTextChildAnchor*>(anchor->gobj()));
  }
  savingWidth_ = false;
}

bool RichTextView::insertImage(const std::string& source) {
  if (readOnly_ || source.empty()) return false;
  const auto cursor = buffer_->get_iter_at_mark(buffer_->get_insert());
  // Placing the cursor where it already is collapses a selection, so the picture goes in at the
  // cursor without replacing selected text.
  buffer_->place_cursor(cursor);
  Document doc;
  Line line;
  line.segments.push_back(Op{Op::Kind::embed, {}, makeImageEmbed({source, std::nullopt}), nullptr});
  line.terminated = false;
  doc.lines.push_back(std::move(line));
  insertDocumentAtCursor(doc);
  return true;
}

// The text view measures a line with a picture once and never asks the
// picture again: a picture that grows after that (the editor's width known,
// the bytes arrived) would be cut. Putting a size tag on and off its
// character makes the view measure that line anew.
void RichTextView::remeasureImageLine(GtkTextChildAnchor* key) {
  auto slot = imageViews_.find(key);
  if (slot == imageViews_.end() || slot->second.anchor->get_deleted()) return;
  auto at = buffer_->get_iter_at_child_anchor(slot->second.anchor);
  auto after = at;
  after.forward_char();
  auto tag = lookTag("v:measure");
  // The tag is applied and removed at once. It never stays, but the change makes the view lay the
  // line out again and marks the line unknown in the cache.
  buffer_->apply_tag(tag, at, after);
  buffer_->remove_tag(tag, at, after);
}

void RichTextView::fitImages() {
  const int width = imageRoom();
  // Too little room, as in a view not yet allocated, changes nothing, not even the pruning below.
  if (width <= 60) return;
  for (auto it = imageViews_.begin(); it != imageViews_.end();) {
    // Views of deleted anchors are dropped, along with any selection pointing at one.
    if (it->second.anchor->get_deleted()) {
      if (selectedAnchor_ == it->first) selectedAnchor_ = nullptr;
      it = imageViews_.erase(it);
      continue;
    }
    it->second.view->setOffered(width);
    ++it;
  }
}

Document RichTextView::rangeDocument(const Gtk::TextIter& start, const Gtk::TextIter& end) const {
  Document doc;
  Line current;
  // The text once; the tag runs then walk through it by character counts.
  const std::string all = buffer_->get_slice(start, end, true).raw();
  size_t byte = 0;
  int64_t chars = start.get_offset();
  std::vector<GtkTextTag*> lastTags;
  nlohmann::json inlineAttributes, lineAttributes;
  Gtk::TextIter it = start;
  while (it < end) {
    Gtk::TextIter next = it;
    // A null tag moves to the next toggle of any tag, so each step covers a run with one tag set.
    next.forward_to_tag_toggle(Glib::RefPtr<Gtk::TextTag>());
    // The step is cut at end, and a step that does not move forward ends the walk.
    if (next > end || next <= it) next = end;
    // Runs mostly repeat a few tag sets: build their attributes once.
    std::vector<GtkTextTag*> tags;
    GSList* list = gtk_text_iter_get_tags(it.gobj());
    for (GSList* l = list; l; l = l->next) tags.push_back(static_cast<GtkTextTag*>(l->data));
    g_slist_free(list);
    // tagInfo_ splits the set into inline and line attributes; the v: tags have no entry there.
    if (tags != lastTags) {
      lastTags = std::move(tags);
      inlineAttributes = nullptr;
      lineAttributes = nullptr;
      for (GtkTextTag* tag : lastTags) {
        auto info = tagInfo_.find(tag);
        if (info == tagInfo_.end()) continue;
        (info->second.line ? lineAttributes : inlineAttributes)[info->second.key] = info->second.value;
      }
    }
    const char* from = all.data() + byte;
    // The run's length in characters becomes a byte position: going from character 10 to 13 over
    // "aéb" moves four bytes.
    const size_t runEnd = g_utf8_offset_to_pointer(from, next.get_offset() - chars) - all.data();
    size_t pieceStart = byte;
    for (size_t i = byte; i < runEnd;) {
      const bool newline = all[i] == '\n';
      // Checked by the first byte, then by the whole sequence.
      const bool object = all[i] == kObjectChar[0] && all.compare(i, kObjectChar.size(), kObjectChar) == 0;
      if (!newline && !object) {
        ++i;
        continue;
      }
      // Text before the break or object keeps the run's inline attributes.
      appendTextRun(current, std::string_view(all).substr(pieceStart, i - pieceStart), inlineAttributes);
      if (newline) {
        // A line's format is read from its newline's tags.
        current.blockAttributes = lineAttributes;
        doc.lines.push_back(std::move(current));
        current = Line{};
        i += 1;
      } else {
        // The object's buffer offset is the run's start plus the characters before it in this run.
        const int64_t at = chars + g_utf8_strlen(from, static_cast<gssize>(i - byte));
        auto anchor = buffer_->get_iter_at_offset(static_cast<int>(at)).get_child_anchor();
        auto found = anchor ? anchors_.find(const_cast<GtkTextChildAnchor*>(anchor->gobj())) : anchors_.end();
        // An anchor without an op in anchors_ adds nothing to the line.
        if (found != anchors_.end()) current.segments.push_back(found->second);
        i += kObjectChar.size();
      }
      pieceStart = i;
    }
    appendTextRun(current, std::string_view(all).substr(pieceStart, runEnd - pieceStart), inlineAttributes);
    byte = runEnd;
    chars = next.get_offset();
    it = next;
  }
  // Text after the last newline becomes an unterminated line. An empty last line gives no line at
  // all, as ReadLines expects.
  if (!current.segments.empty()) {
    current.terminated = false;
    doc.lines.push_back(std::move(current));
  }
  return doc;
}

Document RichTextView::readLines(int first, int last) const {
  // The range runs through the newline of line last, or to the buffer's end when last is the final
  // line.
  const auto end =
      last + 1 < buffer_->get_line_count() ? buffer_->get_iter_at_line(last + 1) : buffer_->end();
  return rangeDocument(buffer_->get_iter_at_line(first), end);
}

Document RichTextView::document() const {
  Document doc;
  // The cache reads only unknown lines; a failed fill falls back to one read of the whole buffer.
  doc.lines = lineCache_.lines(buffer_->get_line_count(),
                               [this](int first, int last) { return readLines(first, last); });
  // Lines not loaded yet belong to the note as they came.
  doc.lines.insert(doc.lines.end(), rest_.begin() + static_cast<std::ptrdiff_t>(restNext_), rest_.end());
  return doc;
}

namespace {

// The stored text of a document read whole.
std::string writeWhole(Document doc) {
  // A document without content is stored as an empty string.
  if (!hasContent(doc)) return {};
  // Every Delta document ends with a line break; text typed after the last
  // one ends a line of its own.
  if (!doc.lines.empty()) doc.lines.back().terminated = true;
  return writeDocument(doc);
}

}  // namespace

std::string RichTextView::content() const {
  // Saved on every edit: known lines are joined as they were written.
  std::vector<std::pair<const Line*, const WrittenLine*>> known;
  std::vector<WrittenLine> restWritten;
  const bool whole = lineCache_.written(
      buffer_->get_line_count(), [this](int first, int last) { return readLines(first, last); },
      [&](const Line& line, const WrittenLine& written) { known.emplace_back(&line, &written); });
  // When a line read fails, the whole document is read and written instead.
  if (!whole) return writeWhole(document());
  // Reserved up front, so push_back never reallocates and the pointers kept in known stay valid.
  restWritten.reserve(rest_.size() - restNext_);
  for (size_t i = restNext_; i < rest_.size(); ++i) {
    restWritten.push_back(writeLine(rest_[i]));
    known.emplace_back(&rest_[i], &restWritten.back());
  }
  // When no line has content, the result is an empty string, as in writeWhole; this also
  // guarantees known is not empty below.
  if (std::none_of(known.begin(), known.end(), [](const auto& k) { return k.second->hasContent; })) return {};
  Line last;
  WrittenLine lastWritten;
  // The last line is written again as terminated. last and lastWritten live until the end of the
  // call, past the joiner's use of them.
  if (!known.back().first->terminated) {
    last = *known.back().first;
    last.terminated = true;
    lastWritten = writeLine(last);
    known.back() = {&last, &lastWritten};
  }
  LineJoiner joiner;
  // Lines are joined in buffer order, followed by the lines not yet loaded.
  for (const auto& [line, written] : known) joiner.add(*line, *written);
  return joiner.finish();
}

void RichTextView::setReadOnly(bool readOnly) {
  // readOnly_ also gates every edit method here, not only the view's own editing.
  readOnly_ = readOnly;
  set_editable(!readOnly);
  set_cursor_visible(!readOnly);
}

// ---- line looks ----

Gtk::TextIter RichTextView::lineEnd(int line) const {
  auto it = buffer_->get_iter_at_line(line);
  // On the last line this stops at the buffer's end rather than at a newline.
  if (!it.ends_line()) it.forward_to_line_end();
  return it;
}

void RichTextView::restyleLines(int first, int last) {
  restyleLooks(first, last);
  keepLineDirections(first, last);
}

void RichTextView::restyleLooks(int first, int last) {
  for (int line = first; line <= last && line < buffer_->get_line_count(); ++line) {
    const auto start = buffer_->get_iter_at_line(line);
    auto end = lineEnd(line);
    const bool hasNewline = !end.is_end();
    auto through = end;
    if (hasNewline) through.forward_char();
    for (const char* name : kLookTags) {
      // Every look tag is removed first, through the newline, so a changed format leaves none of
      // the old looks behind.
      if (auto tag = buffer_->get_tag_table()->lookup(name)) buffer_->remove_tag(tag, start, through);
    }
    // A last line without a newline has no format, so it keeps no look.
    if (!hasNewline) continue;
    const auto look = lineLookOf(attributesAt(end, true));
    std::vector<std::string> names;
    // Header 2 gives "v:h2", and align "center" gives "v:align-center".
    if (look.header) names.push_back("v:h" + std::to_string(look.header));
    if (look.list != LineLook::List::none) names.push_back("v:list");
    if (look.quote) names.push_back("v:quote");
    if (look.code) names.push_back("v:code");
    if (!look.align.empty()) names.push_back("v:align-" + look.align);
    for (const auto& name : names) buffer_->apply_tag(lookTag(name), start, through);
  }
}

// ---- paragraph directions ----
//
// The text view gives a line without a letter of its own (a picture, a
// number, an empty line) the direction of the nearest line with one, so one
// right-to-left line would turn the pictures around it right-aligned. Such
// lines keep the view's own direction here, by mirroring their alignment.

PangoDirection RichTextView::viewDirection() const {
  return get_direction() == Gtk::TEXT_DIR_RTL ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR;
}

PangoDirection RichTextView::ownDirection(int line) const {
  const auto start = buffer_->get_iter_at_line(line);
  const std::string text = buffer_->get_text(start, lineEnd(line), true).raw();
  return firstStrongDirection(text);
}

void RichTextView::noteDirections(const Glib::ustring& text) {
  // The flag only ever turns on here; setContent turns it off.
  if (otherDirectionSeen_) return;
  const std::string& raw = text.raw();
  const PangoDirection mine = viewDirection();
  // begin may equal the size, so text ending in a break still checks its empty last piece.
  for (size_t begin = 0; begin <= raw.size();) {
    size_t end = raw.find('\n', begin);
    if (end == std::string::npos) end = raw.size();
    const PangoDirection d = firstStrongDirection(std::string_view(raw).substr(begin, end - begin));
    if (d != PANGO_DIRECTION_NEUTRAL && d != mine) {
      otherDirectionSeen_ = true;
      return;
    }
    begin = end + 1;
  }
}

void RichTextView::keepLineDirections(int first, int last) {
  // Only a line of the other direction makes the view turn lines around.
  if (!otherDirectionSeen_) return;
  const int count = buffer_->get_line_count();
  // A buffer always has at least one line, so count - 1 is a valid index.
  first = std::clamp(first, 0, count - 1);
  last = std::clamp(last, first, count - 1);
  // The lines without a direction next to the range take theirs from it.
  while (first > 0 && ownDirection(first - 1) == PANGO_DIRECTION_NEUTRAL) --first;
  while (last + 1 < count && ownDirection(last + 1) == PANGO_DIRECTION_NEUTRAL) ++last;
  std::vector<PangoDirection> own;
  for (int line = first; line <= last; ++line) own.push_back(ownDirection(line));
  // As the view resolves them: the line before wins, else the line after.
  std::vector<PangoDirection> shown(own.size(), PANGO_DIRECTION_NEUTRAL);
  PangoDirection next = last + 1 < count ? ownDirection(last + 1) : PANGO_DIRECTION_NEUTRAL;
  // Walking backwards, each neutral line takes the next strong line's direction, starting from the
  // line after the range.
  for (size_t i = own.size(); i-- > 0;) {
    if (own[i] != PANGO_DIRECTION_NEUTRAL) next = own[i];
    shown[i] = next;
  }
  PangoDirection previous = first > 0 ? ownDirection(first - 1) : PANGO_DIRECTION_NEUTRAL;
  const PangoDirection mine = viewDirection();
  const int cursorLine = buffer_->get_iter_at_mark(buffer_->get_insert()).get_line();
  for (size_t i = 0; i < own.size(); ++i) {
    if (own[i] != PANGO_DIRECTION_NEUTRAL) previous = own[i];
    const int line = first + static_cast<int>(i);
    // A line's own direction comes first, then the nearest strong line above, then the nearest
    // below. In a left-to-right view, a picture line below a right-to-left line resolves to
    // right-to-left and is mirrored.
    PangoDirection resolved = own[i] != PANGO_DIRECTION_NEUTRAL     ? own[i]
                              : previous != PANGO_DIRECTION_NEUTRAL ? previous
                                                                    : shown[i];
    // The cursor's line without a direction follows the keyboard's.
    if (own[i] == PANGO_DIRECTION_NEUTRAL && line == cursorLine) resolved = mine;
    // Only neutral lines the view would turn around are mirrored; lines with letters of their own
    // keep their stored alignment.
    alignLine(line,
              own[i] == PANGO_DIRECTION_NEUTRAL && resolved != PANGO_DIRECTION_NEUTRAL && resolved != mine);
  }
  // Remembered so that the mark handler redoes this line once the cursor leaves it.
  directedCursorLine_ = cursorLine;
}

void RichTextView::alignLine(int line, bool mirrored) {
  const auto start = buffer_->get_iter_at_line(line);
  const auto end = lineEnd(line);
  auto through = end;
  if (!end.is_end()) through.forward_char();
  // The stored alignment comes from the newline; a last line without one has none.
  std::string align = end.is_end() ? "" : lineLookOf(attributesAt(end, true)).align;
  // Mirroring swaps left and right, with no alignment counting as left; center and justify stay as
  // they are.
  if (mirrored && (align.empty() || align == "left")) {
    align = "right";
  } else if (mirrored && align == "right") {
    align = "left";
  }
  for (const char* name : kAlignTags) {
    if (auto tag = buffer_->get_tag_table()->lookup(name)) buffer_->remove_tag(tag, start, through);
  }
  if (!align.empty()) buffer_->apply_tag(lookTag("v:align-" + align), start, through);
}

void RichTextView::setLineAttributes(const Gtk::TextIter& newline, const nlohmann::json& attributes) {
  auto after = newline;
  after.forward_char();
  for (const auto& [tag, info] : tagInfo_) {
    // Every line tag comes off the newline first, so null attributes leave the line with no
    // format.
    if (info.line) buffer_->remove_tag(Glib::wrap(tag, true), newline, after);
  }
  for (const auto& tag : tagsFor(attributes, true)) buffer_->apply_tag(tag, newline, after);
}

// ---- user edits ----

void RichTextView::onInserted(const Gtk::TextIter& end, const Glib::ustring& text) {
  if (programmatic_) return;
  const int64_t endOffset = end.get_offset();
  // Glib::ustring::size counts characters, which matches buffer offsets.
  const int64_t startOffset = endOffset - static_cast<int64_t>(text.size());
  {
    Programmatic guard(*this);
    const auto start = buffer_->get_iter_at_offset(static_cast<int>(startOffset));
    const auto stop = buffer_->get_iter_at_offset(static_cast<int>(endOffset));
    // Typed text continues the formats of the character before it.
    nlohmann::json inherit;
    // At a line start nothing is inherited, so the previous line's last format does not carry
    // over.
    if (!start.starts_line()) {
      auto before = start;
      before.backward_char();
      inherit = attributesAt(before, false);
    }
    if (!inherit.is_object()) inherit = nlohmann::json::object();
    // Pending formats override what is inherited, and a null value removes the key.
    for (const auto& [key, value] : pending_.items()) {
      if (value.is_null()) {
        inherit.erase(key);
      } else {
        inherit[key] = value;
      }
    }
    for (const auto& tag : tagsFor(inherit, false)) buffer_->apply_tag(tag, start, stop);
    // A line break splits the line: both halves keep its line format.
    if (text.find('\n') != Glib::ustring::npos) {
      // The line holding stop still owns the original newline, and its format goes onto each new
      // break too. Pressing Enter in a bullet line leaves both halves as bullets.
      const auto lineAttributes = attributesAt(lineEnd(stop.get_line()), true);
      for (auto it = start; it < stop; it.forward_char()) {
        if (it.get_char() == '\n') setLineAttributes(it, lineAttributes);
      }
    }
    restyleLines(start.get_line(), stop.get_line());
  }
  const auto start = buffer_->get_iter_at_offset(static_cast<int>(startOffset));
  // One-character inserts are flagged as typing. The after document is read with the formats just
  // applied.
  history_.record({startOffset,
                   {},
                   rangeDocument(start, buffer_->get_iter_at_offset(static_cast<int>(endOffset))),
                   text.size() == 1});
}

void RichTextView::onDeleting(const Gtk::TextIter& start, const Gtk::TextIter& end) {
  if (programmatic_) return;
  // A deletion ends any typing group and records the removed range with its formats.
  history_.breakTyping();
  history_.record({start.get_offset(), rangeDocument(start, end), {}, false});
}

void RichTextView::replaceRange(int64_t offset, int64_t length, const Document& with, bool select) {
  // The guard keeps onDeleting and onInserted from recording, so callers record the edit
  // themselves.
  Programmatic guard(*this);
  auto s = buffer_->get_iter_at_offset(static_cast<int>(offset));
  auto e = buffer_->get_iter_at_offset(static_cast<int>(offset + length));
  buffer_->erase(s, e);
  const auto end = insertDocument(buffer_->get_iter_at_offset(static_cast<int>(offset)), with);
  if (select) {
    buffer_->select_range(buffer_->get_iter_at_offset(static_cast<int>(offset)), end);
  } else {
    buffer_->place_cursor(end);
  }
  edited_.emit();
}

void RichTextView::undo() {
  if (readOnly_) return;
  // The edit's after part is replaced by its before part, measured in editor characters by
  // editorLength.
  if (auto edit = history_.undo()) replaceRange(edit->offset, editorLength(edit->after), edit->before, false);
}

void RichTextView::redo() {
  if (readOnly_) return;
  if (auto edit = history_.redo()) replaceRange(edit->offset, editorLength(edit->before), edit->after, false);
}

void RichTextView::selectionOrCursor(Gtk::TextIter& start, Gtk::TextIter& end) const {
  if (!buffer_->get_selection_bounds(start, end)) {
    start = buffer_->get_iter_at_mark(buffer_->get_insert());
    end = start;
  }
}

void RichTextView::recordFormat(int64_t start, int64_t end, const std::function<void()>& change) {
  // Right gravity keeps text inserted at the range's end, such as the newline toggleLineFormat
  // adds, inside the range.
  auto endMark = buffer_->create_mark(buffer_->get_iter_at_offset(static_cast<int>(end)), false);
  Document before = rangeDocument(buffer_->get_iter_at_offset(static_cast<int>(start)),
                                  buffer_->get_iter_at_offset(static_cast<int>(end)));
  {
    Programmatic guard(*this);
    change();
  }
  Document after =
      rangeDocument(buffer_->get_iter_at_offset(static_cast<int>(start)), buffer_->get_iter_at_mark(endMark));
  buffer_->delete_mark(endMark);
  // A change that leaves the range as it was adds no history and emits no edit.
  if (before == after) return;
  history_.breakTyping();
  history_.record({start, std::move(before), std::move(after), false});
  edited_.emit();
}

bool RichTextView::inlineActive(const std::string& key) const {
  // A pending toggle answers first.
  if (pending_.contains(key)) return !pending_[key].is_null();
  Gtk::TextIter s, e;
  selectionOrCursor(s, e);
  // At a cursor, the character before it decides, unless the cursor starts a line.
  if (s == e && !s.starts_line()) s.backward_char();
  const auto attributes = attributesAt(s, false);
  // A key set to false counts as off.
  return attributes.is_object() && attributes.contains(key) && attributes[key] != false;
}

void RichTextView::toggleInline(const std::string& key) {
  if (readOnly_) return;
  Gtk::TextIter s, e;
  if (!buffer_->get_selection_bounds(s, e)) {
    // Without a selection, the toggle only sets a pending value for the next typed text.
    pending_[key] = inlineActive(key) ? nlohmann::json() : nlohmann::json(true);
    return;
  }
  // Decided once, from the selection's start. Bold on a selection that begins in plain text makes
  // all of it bold; one that begins in bold text takes bold off all of it.
  const bool on = inlineActive(key);
  const int64_t start = s.get_offset(), end = e.get_offset();
  recordFormat(start, end, [&] {
    const auto a = buffer_->get_iter_at_offset(static_cast<int>(start));
    const auto b = buffer_->get_iter_at_offset(static_cast<int>(end));
    for (const auto& [tag, info] : tagInfo_) {
      // Every tag of this key is removed, whatever its value.
      if (!info.line && info.key == key) buffer_->remove_tag(Glib::wrap(tag, true), a, b);
    }
    if (!on) buffer_->apply_tag(attributeTag(false, key, true), a, b);
  });
}

void RichTextView::setLink(const std::optional<std::string>& url) {
  if (readOnly_) return;
  Gtk::TextIter s, e;
  // Without a selection nothing changes.
  if (!buffer_->get_selection_bounds(s, e)) return;
  const int64_t start = s.get_offset(), end = e.get_offset();
  recordFormat(start, end, [&] {
    const auto a = buffer_->get_iter_at_offset(static_cast<int>(start));
    const auto b = buffer_->get_iter_at_offset(static_cast<int>(end));
    for (const auto& [tag, info] : tagInfo_) {
      if (!info.line && info.key == "link") buffer_->remove_tag(Glib::wrap(tag, true), a, b);
    }
    // A null url only removes the link.
    if (url) buffer_->apply_tag(attributeTag(false, "link", *url), a, b);
  });
}

void RichTextView::clearFormat() {
  if (readOnly_) return;
  Gtk::TextIter s, e;
  if (!buffer_->get_selection_bounds(s, e)) {
    pending_ = nlohmann::json::object();
    return;
  }
  const int64_t start = s.get_offset(), end = e.get_offset();
  recordFormat(start, end, [&] {
    const auto a = buffer_->get_iter_at_offset(static_cast<int>(start));
    const auto b = buffer_->get_iter_at_offset(static_cast<int>(end));
    for (const auto& [tag, info] : tagInfo_) {
      // Only keys that isShownInlineAttribute accepts are removed; other inline attributes stay.
      if (!info.line && isShownInlineAttribute(info.key)) buffer_->remove_tag(Glib::wrap(tag, true), a, b);
    }
  });
}

void RichTextView::toggleLineFormat(const std::string& key, const nlohmann::json& value) {
  if (readOnly_) return;
  Gtk::TextIter s, e;
  selectionOrCursor(s, e);
  const int first = s.get_line(), last = e.get_line();
  const int cursor = s.get_offset();
  const int64_t start = buffer_->get_iter_at_line(first).get_offset();
  // The recorded range runs to the buffer's end, because a newline may be added there.
  const int64_t end = buffer_->end().get_offset();
  // The first line decides: picking its own format again takes it off.
  const auto decided = richtext::toggleLineFormat(attributesAt(lineEnd(first), true), key, value);
  // Applying bullet to a bullet line and a plain line takes the list off both, since the first
  // line decides.
  const bool setting = decided.is_object() && decided.contains(key);
  recordFormat(start, end, [&] {
    // The last line gets the line break every formatted line needs.
    if (lineEnd(last).is_end()) buffer_->insert(buffer_->end(), "\n");
    for (int line = first; line <= last; ++line) {
      const auto attributes = attributesAt(lineEnd(line), true);
      nlohmann::json base = attributes.is_object() ? attributes : nlohmann::json::object();
      // The key is dropped first, so a line that already has it is set again rather than toggled
      // off.
      base.erase(key);
      nlohmann::json next = setting ? richtext::toggleLineFormat(base, key, value) : base;
      // An empty format becomes null, which removes every line tag.
      if (next.is_object() && next.empty()) next = nullptr;
      setLineAttributes(lineEnd(line), next);
    }
    restyleLines(first, last);
  });
  // The cursor goes back to its former offset.
  buffer_->place_cursor(buffer_->get_iter_at_offset(cursor));
}

void RichTextView::toggleCheck(int line) {
  if (readOnly_ || line < 0 || line >= buffer_->get_line_count()) return;
  const auto newline = lineEnd(line);
  // A last line without a newline has no format to toggle.
  if (newline.is_end()) return;
  const auto next = toggleChecked(attributesAt(newline, true));
  // A null result changes nothing.
  if (next.is_null()) return;
  const int64_t start = newline.get_offset();
  recordFormat(start, start + 1, [&] {
    setLineAttributes(buffer_->get_iter_at_offset(static_cast<int>(start)), next);
    restyleLines(line, line);
  });
}

// ---- clipboard ----

void RichTextView::copyRich() {
  Gtk::TextIter s, e;
  if (!buffer_->get_selection_bounds(s, e)) return;
  const auto doc = rangeDocument(s, e);
  auto delta = std::make_shared<std::string>(writeDocument(doc));
  auto plain = std::make_shared<std::string>(plainText(doc));
  // Object characters are stripped from the plain text, so embeds leave no mark in other programs.
  for (size_t at; (at = plain->find(kObjectChar)) != std::string::npos;) plain->erase(at, kObjectChar.size());
  // Our own format only within this program; every other one gets plain text.
  std::vector<Gtk::TargetEntry> targets = {Gtk::TargetEntry(kClipboardTarget, Gtk::TARGET_SAME_APP, 0),
                                           Gtk::TargetEntry("UTF8_STRING", {}, 1),
                                           Gtk::TargetEntry("text/plain;charset=utf-8", {}, 1),
                                           Gtk::TargetEntry("text/plain", {}, 1),
                                           Gtk::TargetEntry("STRING", {}, 1),
                                           Gtk::TargetEntry("TEXT", {}, 1)};
  get_clipboard("CLIPBOARD")
      ->set(
          targets,
          [delta, plain](Gtk::SelectionData& data, guint info) {
            // Info 0 is the program's own Delta format; every plain-text target shares info 1.
            if (info == 0) {
              data.set(kClipboardTarget, 8, reinterpret_cast<const guint8*>(delta->data()),
                       static_cast<int>(delta->size()));
            } else {
              data.set_text(*plain);
            }
          },
          [] {});
}

void RichTextView::cutRich() {
  if (readOnly_) return;
  copyRich();
  // This erase runs without a guard, so onDeleting records it for undo.
  buffer_->erase_selection(true, get_editable());
}

void RichTextView::pasteRich() {
  if (readOnly_) return;
  auto clipboard = get_clipboard("CLIPBOARD");
  // The view may be gone before the clipboard answers.
  std::weak_ptr<bool> alive = alive_;
  // The program's own format is asked for first.
  clipboard->request_contents(kClipboardTarget, [this, alive, clipboard](const Gtk::SelectionData& data) {
    if (alive.expired()) return;
    if (data.get_length() > 0) {
      if (auto ops = parseOps(data.get_data_as_string())) {
        insertDocumentAtCursor(documentFromOps(*ops));
        return;
      }
    }
    // Empty or unreadable data falls back to plain text, which is inserted like typing so that
    // onInserted records it.
    clipboard->request_text([this, alive](const Glib::ustring& text) {
      // Read-only is checked again, since it may change before the clipboard answers.
      if (alive.expired() || text.empty() || readOnly_) return;
      buffer_->erase_selection(true, true);
      buffer_->insert_interactive_at_cursor(text);
      scroll_to(buffer_->get_insert());
    });
  });
}

void RichTextView::insertDocumentAtCursor(const Document& doc) {
  if (readOnly_) return;
  Gtk::TextIter s, e;
  selectionOrCursor(s, e);
  const int64_t offset = s.get_offset();
  Document before = rangeDocument(s, e);
  replaceRange(offset, e.get_offset() - offset, doc, false);
  history_.breakTyping();
  // The replaced selection becomes the undo step's before part.
  history_.record({offset, std::move(before), doc, false});
  scroll_to(buffer_->get_insert());
}

// ---- keys, pointer, drawing ----

bool RichTextView::on_key_press_event(GdkEventKey* event) {
  // The editor's shortcuts take precedence; any other key goes to the text view.
  switch (editorKeyFor(event->keyval, event->state)) {
    case EditorKey::undo:
      undo();
      return true;
    case EditorKey::redo:
      redo();
      return true;
    case EditorKey::bold:
      toggleInline("bold");
      return true;
    case EditorKey::italic:
      toggleInline("italic");
      return true;
    case EditorKey::underline:
      toggleInline("underline");
      return true;
    case EditorKey::none:
      break;
  }
  return Gtk::TextView::on_key_press_event(event);
}

int RichTextView::checkLineAt(double x, double y) const {
  int bx = 0, by = 0;
  const_cast<RichTextView*>(this)->window_to_buffer_coords(Gtk::TEXT_WINDOW_WIDGET, static_cast<int>(x),
                                                           static_cast<int>(y), bx, by);
  Gtk::TextIter it;
  int top = 0;
  // The iterator lands at the start of the line at that height.
  const_cast<RichTextView*>(this)->get_line_at_y(it, by, top);
  const auto look = lineLookOf(attributesAt(lineEnd(it.get_line()), true));
  if (look.list != LineLook::List::checked && look.list != LineLook::List::unchecked) return -1;
  Gdk::Rectangle rect;
  const_cast<RichTextView*>(this)->get_iter_location(it, rect);
  // A hit lies within kListIndent pixels left of the line's first character. With that character
  // at x 40, a buffer x from 12 to 39 toggles the check.
  return bx < rect.get_x() && bx >= rect.get_x() - kListIndent ? it.get_line() : -1;
}

bool RichTextView::on_button_press_event(GdkEventButton* event) {
  // Double and triple clicks arrive as other event types and are left to the view.
  if (event->type == GDK_BUTTON_PRESS && event->button == 1 && !readOnly_) {
    const int line = checkLineAt(event->x, event->y);
    if (line >= 0) {
      toggleCheck(line);
      return true;
    }
  }
  return Gtk::TextView::on_button_press_event(event);
}

bool RichTextView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const bool handled = Gtk::TextView::on_draw(cr);
  // Marks and the placeholder are drawn over the text view's own drawing.
  drawListMarks(cr);
  drawPlaceholder(cr);
  return handled;
}

void RichTextView::drawListMarks(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gdk::Rectangle visible;
  get_visible_rect(visible);
  Gtk::TextIter it;
  int top = 0;
  get_line_at_y(it, visible.get_y(), top);
  const auto color = get_style_context()->get_color(get_state_flags());
  cr->save();
  cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), 0.85);
  cr->set_line_width(1.4);
  int number = 0;
  // At most 2000 lines are examined per draw.
  for (int guard = 0; guard < 2000; ++guard) {
    int y = 0, height = 0;
    get_line_yrange(it, y, height);
    if (y > visible.get_y() + visible.get_height()) break;
    const auto look = lineLookOf(attributesAt(lineEnd(it.get_line()), true));
    if (look.list == LineLook::List::ordered && number == 0) {
      // Number on from the lines above that the view does not show.
      number = 1;
      for (int line = it.get_line() - 1; line >= 0 && number < 10000; --line) {
        if (lineLookOf(attributesAt(lineEnd(line), true)).list != LineLook::List::ordered) break;
        ++number;
      }
    } else if (look.list == LineLook::List::ordered) {
      ++number;
    } else {
      // Any other line restarts the numbering.
      number = 0;
    }
    if (look.list != LineLook::List::none) {
      Gdk::Rectangle rect;
      get_iter_location(it, rect);
      int wx = 0, wy = 0;
      // The mark sits in the indent left of the line's first character.
      buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, rect.get_x() - kListIndent + 6, y, wx, wy);
      // Centred on the first text row, taken as at least 14 pixels high and never more than the
      // line's height.
      const double cy = wy + std::min(height, std::max(rect.get_height(), 14)) / 2.0;
      if (look.list == LineLook::List::bullet) {
        cr->arc(wx + 7, cy, 2.8, 0, 2 * G_PI);
        cr->fill();
      } else if (look.list == LineLook::List::ordered) {
        auto layout = create_pango_layout(std::to_string(number) + ".");
        int lw = 0, lh = 0;
        layout->get_pixel_size(lw, lh);
        // Numbers end 16 pixels into the mark area, right-aligned.
        cr->move_to(wx + 16 - lw, cy - lh / 2.0);
        layout->show_in_cairo_context(cr);
      } else {
        cr->rectangle(wx + 1, cy - 6, 12, 12);
        cr->stroke();
        if (look.list == LineLook::List::checked) {
          cr->move_to(wx + 3.5, cy);
          cr->line_to(wx + 6, cy + 3);
          cr->line_to(wx + 11, cy - 3.5);
          cr->stroke();
        }
      }
    }
    if (!it.forward_line()) break;
  }
  cr->restore();
}

void RichTextView::drawPlaceholder(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Drawn only while the buffer is empty and a placeholder is set.
  if (placeholder_.empty() || buffer_->get_char_count() > 0) return;
  const auto color = get_style_context()->get_color(get_state_flags());
  auto layout = create_pango_layout(placeholder_);
  int wx = 0, wy = 0;
  // The placeholder starts where the first character would.
  buffer_to_window_coords(Gtk::TEXT_WINDOW_WIDGET, get_left_margin(), get_top_margin(), wx, wy);
  cr->save();
  cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), 0.45);
  cr->move_to(wx, wy);
  layout->show_in_cairo_context(cr);
  cr->restore();
}

}  // namespace tamlo::richtext
