// How a row draws what it shows, measured on its pixels: a done title faded
// and struck by a two-pixel line, the show-done line's arrow, and the outline
// of the clear pill, on a light page as on a dark one.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "list/list_css_gtk.h"
#include "list/todo_list_state.h"
#include "support/gtk_ready.h"
#include "support/theme_screenshots.h"
#include "support/theme_settled.h"
#include "support/widget_tree.h"
#include "widgets/rules/display_text.h"
#include "widgets/task_row_widget.h"

namespace tamlo {
namespace {

using Mode = widgets::TaskRowView::Mode;

template <typename T>
T* findFirst(Gtk::Widget& w, const std::function<bool(T&)>& match) {
  if (auto* t = dynamic_cast<T*>(&w); t && match(*t)) return t;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (auto* child : c->get_children())
      if (auto* found = findFirst<T>(*child, match)) return found;
  }
  return nullptr;
}

Cairo::RefPtr<Cairo::ImageSurface> drawAlone(Gtk::Widget& w) {
  auto shot =
      Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w.get_allocated_width(), w.get_allocated_height());
  auto cr = Cairo::Context::create(shot);
  gtk_widget_draw(w.gobj(), cr->cobj());
  shot->flush();
  return shot;
}

uint32_t pixel(const Cairo::RefPtr<Cairo::ImageSurface>& s, int x, int y) {
  return *reinterpret_cast<const uint32_t*>(s->get_data() + y * s->get_stride() + x * 4);
}

int channelGap(uint32_t a, uint32_t b) {
  int gap = 0;
  for (int shift : {0, 8, 16})
    gap = std::max(gap, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return gap;
}

// One row in a window of the app's theme.
class RowLooks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    testing::themeWorld();
    ui::installListCss();
    windowHolder = std::make_unique<Gtk::OffscreenWindow>();
    row = Gtk::make_managed<widgets::TaskRowWidget>();
    window().add(*row);
    window().show_all();
  }
  void TearDown() override {
    if (!windowHolder) return;
    testing::themeWorld().settings.setThemeMode(theme::AppThemeMode::light);
    windowHolder.reset();
  }

  void show(widgets::TaskRowView view, int height) {
    row->bind(std::move(view));
    row->set_size_request(800, height);
    testing::drain();
    window().check_resize();
    testing::drain();
  }
  void setMode(theme::AppThemeMode mode) {
    testing::themeWorld().settings.setThemeMode(mode);
    ASSERT_TRUE(testing::waitThemeSettled(window(), mode != theme::AppThemeMode::light));
  }
  Gtk::Label* titleLabel() {
    return findFirst<Gtk::Label>(
        *row, [](Gtk::Label& l) { return l.get_style_context()->has_class("tamlo-row-title"); });
  }

  Gtk::OffscreenWindow& window() { return *windowHolder; }
  std::unique_ptr<Gtk::OffscreenWindow> windowHolder;
  widgets::TaskRowWidget* row = nullptr;
};

// A done title is white at 54 % and struck by a 2-pixel line at that
// strength; an open title is neither. The gap between the two letters holds
// no glyph, so the strike is all that is drawn there.
TEST_F(RowLooks, DoneTitleFadesAndIsStruckByATwoPixelLine) {
  struct Case {
    Mode mode;
    double alpha;
    int strikeRows;
  };
  for (const Case c : {Case{Mode::done, 0.54, 2}, Case{Mode::task, 1.0, 0}}) {
    SCOPED_TRACE(c.strikeRows);
    widgets::TaskRowView view;
    view.mode = c.mode;
    view.key = "k";
    view.title = "l            l";
    view.color = 0xFF303030;
    show(view, 76);
    auto* title = titleLabel();
    ASSERT_NE(title, nullptr);
    const auto ink = title->get_style_context()->get_color(title->get_state_flags());
    EXPECT_NEAR(ink.get_alpha(), c.alpha, 0.01);
    EXPECT_NEAR(ink.get_red(), 1.0, 0.01);
    int textWidth = 0, textHeight = 0;
    title->get_layout()->get_pixel_size(textWidth, textHeight);
    ASSERT_GT(textWidth, 20);
    auto shot = drawAlone(*title);
    int rows = 0, firstRow = -1, lastRow = -1;
    for (int y = 0; y < shot->get_height(); ++y) {
      const uint32_t alpha = pixel(shot, textWidth / 2, y) >> 24;
      if (!alpha) continue;
      ++rows;
      if (firstRow < 0) firstRow = y;
      lastRow = y;
      EXPECT_NEAR(alpha, 0.54 * 255, 3) << "row " << y;
    }
    EXPECT_EQ(rows, c.strikeRows);
    if (rows) {
      EXPECT_EQ(lastRow - firstRow, 1) << "one solid line";
      EXPECT_NEAR((firstRow + lastRow) / 2.0, shot->get_height() / 2.0, 2) << "through the middle";
    }
  }
}

// The show-done line's arrow points down while the done rows are hidden and
// up while they show, and stands out from the page in every theme.
TEST_F(RowLooks, ShowDoneArrowFlipsAndShowsOnEveryPage) {
  for (auto mode : {theme::AppThemeMode::light, theme::AppThemeMode::dark, theme::AppThemeMode::accessible}) {
    SCOPED_TRACE(std::string(theme::appThemeModeName(mode)));
    setMode(mode);
    for (bool expanded : {false, true}) {
      widgets::TaskRowView view;
      view.mode = Mode::showDone;
      view.key = "show_done";
      view.title = "2 completed · show";
      view.expanded = expanded;
      view.color = 0;
      show(view, static_cast<int>(TodoListPageState::kShowDoneHeight));
      auto* arrow = findFirst<Gtk::Image>(*row, [](Gtk::Image& i) {
        return i.get_mapped() && std::string(i.get_icon_name()).rfind("pan-", 0) == 0;
      });
      ASSERT_NE(arrow, nullptr);
      EXPECT_EQ(std::string(arrow->get_icon_name()), expanded ? "pan-up-symbolic" : "pan-down-symbolic");
      auto shot = testing::drawWindow(window());
      int ax = 0, ay = 0;
      arrow->translate_coordinates(window(), 0, 0, ax, ay);
      const uint32_t page = pixel(shot, 2, 2);
      int inked = 0;
      for (int y = ay; y < ay + arrow->get_allocated_height(); ++y)
        for (int x = ax; x < ax + arrow->get_allocated_width(); ++x)
          if (channelGap(pixel(shot, x, y), page) > 40) ++inked;
      EXPECT_GT(inked, 10) << "expanded " << expanded;
    }
  }
}

// The clear pill's outline: its top edge shows against the page in every theme.
TEST_F(RowLooks, ClearPillOutlineShowsOnEveryPage) {
  for (auto mode : {theme::AppThemeMode::light, theme::AppThemeMode::dark, theme::AppThemeMode::accessible}) {
    SCOPED_TRACE(std::string(theme::appThemeModeName(mode)));
    setMode(mode);
    widgets::TaskRowView view;
    view.mode = Mode::pill;
    view.key = "clear";
    view.title = "Delete 3 completed";
    view.color = 0;
    show(view, static_cast<int>(TodoListPageState::kPillHeight));
    auto shot = testing::drawWindow(window());
    int x = 0, y = 0;
    row->translate_coordinates(window(), row->get_allocated_width() / 2, 10, x, y);
    const uint32_t page = pixel(shot, 2, 2);
    EXPECT_GT(std::max(channelGap(pixel(shot, x, y - 1), page), channelGap(pixel(shot, x, y), page)), 25)
        << std::hex << pixel(shot, x, y) << " on " << page;
    // Beside the pill the page is untouched.
    EXPECT_LT(channelGap(pixel(shot, x - 150, y), page), 8);
  }
}

// The tasks pane's rows take a done title, its strike and the due line from
// the palette of the theme in effect, not from faded white.
TEST_F(RowLooks, ThemedTextsTakeThePalettesMutedFaintAndBodyColours) {
  auto argbOf = [](const Gdk::RGBA& c) {
    auto channel = [](double v) { return static_cast<uint32_t>(std::lround(v * 255)); };
    return channel(c.get_alpha()) << 24 | channel(c.get_red()) << 16 | channel(c.get_green()) << 8 |
           channel(c.get_blue());
  };
  for (auto mode : {theme::AppThemeMode::light, theme::AppThemeMode::dark}) {
    SCOPED_TRACE(std::string(theme::appThemeModeName(mode)));
    setMode(mode);
    const auto& palette = testing::themeWorld().state.palette();
    widgets::TaskRowView view;
    view.mode = Mode::done;
    view.key = "k";
    view.title = "l            l";
    view.color = 0xFF303030;
    view.themedTexts = true;
    view.controls.dueText = "Today · 09:00";
    show(view, 76);
    auto* title = titleLabel();
    auto* due = findFirst<Gtk::Label>(*row, [](Gtk::Label& l) {
      return l.get_mapped() && l.get_style_context()->has_class("tamlo-row-due") && l.get_text() != "  ·  ";
    });
    ASSERT_TRUE(title && due);
    EXPECT_EQ(argbOf(title->get_style_context()->get_color(title->get_state_flags())), palette.textMuted());
    EXPECT_EQ(argbOf(due->get_style_context()->get_color(due->get_state_flags())), palette.textBody());
    // The strike, between the two letters, in the faint text colour.
    int textWidth = 0, textHeight = 0;
    title->get_layout()->get_pixel_size(textWidth, textHeight);
    auto shot = drawAlone(*title);
    uint32_t strike = 0;
    for (int y = 0; y < shot->get_height() && !strike; ++y) strike = pixel(shot, textWidth / 2, y);
    const uint32_t faint = palette.textFaint();
    const double alpha = (strike >> 24) / 255.0;
    ASSERT_GT(alpha, 0);
    // Premultiplied in the surface: divide the alpha out before comparing.
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(((strike >> shift) & 0xFF) / alpha, (faint >> shift) & 0xFF, 3) << shift;
    EXPECT_NEAR(alpha, (faint >> 24) / 255.0, 0.02);
  }
}

// A list path from outside is capped as every outside text is: a letter
// keeps at most a short stack of marks.
TEST_F(RowLooks, ThePathLabelIsCapped) {
  std::string stack = "T";
  for (int i = 0; i < 40; ++i) stack += "\xCC\x81";  // U+0301 over and over
  widgets::TaskRowView view;
  view.mode = Mode::task;
  view.key = "k";
  view.title = stack + "ask";
  view.pathLabel = "Lists / " + stack;
  view.color = 0xFF303030;
  show(view, 76);
  auto* path = findFirst<Gtk::Label>(
      *row, [](Gtk::Label& l) { return l.get_style_context()->has_class("tamlo-row-path"); });
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path->get_text()), widgets::displayText(view.pathLabel, {16, 2000, 1, 2000}));
  EXPECT_LT(path->get_text().bytes(), view.pathLabel.size());
}

// A recycled row shown anew with a title of another length (a sort, an
// undo, the done rows opening) lays its two lines out above the due line,
// never over it: the title's box holds its text and the due line follows.
TEST_F(RowLooks, ARowBoundAgainKeepsItsTitleAboveTheDueLine) {
  const std::string one = "Short";
  const std::string two =
      "A title much too long for one line of this row, so it wraps onto a second line and ends there";
  auto bindTitle = [&](const std::string& title) {
    widgets::TaskRowView view;
    view.mode = Mode::task;
    view.key = title;
    view.title = title;
    view.color = 0xFF303030;
    view.controls.dueText = "Today · 09:00";
    row->bind(std::move(view));
    testing::drain();
    window().check_resize();
    testing::drain();
  };
  row->set_size_request(420, 76);
  for (const std::string* shown : {&one, &two, &one, &two, &two}) {
    SCOPED_TRACE(*shown);
    bindTitle(*shown);
    auto* title = titleLabel();
    auto* due = findFirst<Gtk::Label>(*row, [](Gtk::Label& l) {
      return l.get_mapped() && l.get_style_context()->has_class("tamlo-row-due") && l.get_text() != "  ·  ";
    });
    ASSERT_TRUE(title && due);
    int textWidth = 0, textHeight = 0;
    title->get_layout()->get_pixel_size(textWidth, textHeight);
    EXPECT_GE(title->get_allocated_height(), textHeight);
    int tx = 0, ty = 0, dx = 0, dy = 0;
    title->translate_coordinates(*row, 0, 0, tx, ty);
    due->translate_coordinates(*row, 0, 0, dx, dy);
    EXPECT_GE(dy, ty + textHeight) << "the due line starts below the title's text";
    EXPECT_LE(dy + due->get_allocated_height(), row->get_allocated_height());
  }
}

}  // namespace
}  // namespace tamlo
