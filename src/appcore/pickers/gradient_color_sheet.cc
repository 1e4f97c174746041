/*
 * Builds the GTK sheet for picking a node's gradient. It has a title row with a drawn toggle, a
 * flow of preset dots in gradientPresetOrder, and a custom section holding a preview, a hue and
 * lightness strip pair for each of the top and bottom colours, and an apply button. The strips
 * write straight into the sheet's top_ and bottom_ through references. Every change goes to
 * colorsChanged, which redraws the strips and the preview and restyles the apply button. Pressing
 * a dot or clicking apply hands a GradientPickResult to the SheetAnswer, and SheetAnswer also puts
 * the sheet on screen.
 */
#include "pickers/gradient_color_sheet.h"

#include <cmath>

#include "l10n/app_texts.h"
#include "pickers/sheet_answer_gtk.h"
#include "pickers/sheet_parts_widget.h"
#include "platform/task.h"
#include "theme/theme_css.h"

namespace tamlo::pickers {

namespace {

// Red appears at both ends, so hue 0 and hue 360 draw the same colour and the toggle's sweep
// closes without a seam.
constexpr theme::Argb kRainbow[] = {0xFFFF0000, 0xFFFFFF00, 0xFF00FF00, 0xFF00FFFF,
                                    0xFF0000FF, 0xFFFF00FF, 0xFFFF0000};

// Converts the 0..255 channels to Cairo's 0..1 range and ignores the colour's own alpha in favour
// of the alpha argument.
void source(const Cairo::RefPtr<Cairo::Context>& cr, theme::Argb c, double alpha = 1) {
  cr->set_source_rgba(theme::redOf(c) / 255.0, theme::greenOf(c) / 255.0, theme::blueOf(c) / 255.0, alpha);
}

void addStop(const Cairo::RefPtr<Cairo::Gradient>& g, double at, theme::Argb c) {
  g->add_color_stop_rgb(at, theme::redOf(c) / 255.0, theme::greenOf(c) / 255.0, theme::blueOf(c) / 255.0);
}

// A top-to-bottom gradient between y0 and y1. Both the preset dots and the preview use it, so they
// match the node's vertical gradient.
Cairo::RefPtr<Cairo::LinearGradient> vertical(theme::Argb top, theme::Argb bottom, double y0, double y1) {
  auto g = Cairo::LinearGradient::create(0, y0, 0, y1);
  addStop(g, 0, top);
  addStop(g, 1, bottom);
  return g;
}

// A horizontal strip with a 4-pixel white marker.
class Strip : public Gtk::DrawingArea {
 public:
  enum class Kind { hue, lightness };
  // color refers to the sheet's top_ or bottom_, so a pick changes the sheet's colour directly and
  // changed only has to trigger redraws.
  Strip(Kind kind, theme::Argb& color, std::function<void()> changed)
      : kind_(kind), color_(color), changed_(std::move(changed)) {
    set_size_request(-1, kind == Kind::hue ? 36 : 28);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_MOTION_MASK | Gdk::TOUCH_MASK);
    // Connected before the default handler and returning true, so a press on the strip is handled
    // here and does not propagate to the widgets behind it.
    signal_button_press_event().connect([](GdkEventButton*) { return true; }, true);
    drag_ = Gtk::GestureDrag::create(*this);
    // On drag begin, x is already in widget coordinates, so a plain click picks at once.
    drag_->signal_drag_begin().connect([this](double x, double) { pick(x); });
    // Drag updates report only the offset from the start point, so the start point is added back
    // to get the absolute x.
    drag_->signal_drag_update().connect([this](double dx, double) {
      double sx = 0, sy = 0;
      drag_->get_start_point(sx, sy);
      pick(sx + dx);
    });
  }

  void pick(double x) {
    const double w = get_allocated_width();
    // The current allocated width is used, so a drag past either edge is clamped by the pick
    // functions and never wraps.
    color_ = kind_ == Kind::hue ? pickHue(color_, x, w) : pickLightness(color_, x, w);
    if (changed_) changed_();
  }

 private:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    auto g = Cairo::LinearGradient::create(0, 0, w, 0);
    if (kind_ == Kind::hue) {
      // Seven stops at 0, 1/6 … 1 lay out the hue circle evenly, which matches pickHue's linear x
      // → hue mapping.
      for (int i = 0; i < 7; ++i) addStop(g, i / 6.0, kRainbow[i]);
    } else {
      // The lightness strip shows the current hue and saturation, so it has to be redrawn whenever
      // the hue strip changes the same colour.
      const Hsl hsl = toHsl(color_);
      addStop(g, 0, fromHsl({hsl.hue, hsl.saturation, 0.05}));
      addStop(g, 0.5, fromHsl({hsl.hue, hsl.saturation, 0.5}));
      addStop(g, 1, fromHsl({hsl.hue, hsl.saturation, 0.95}));
    }
    cr->set_source(g);
    cr->rectangle(0, 0, w, h);
    cr->fill();
    const double x = kind_ == Kind::hue ? hueMarkerX(color_, w) : lightnessMarkerX(color_, w);
    // A translucent dark bar offset by one pixel acts as a shadow, keeping the white marker
    // visible over light parts of the strip.
    cr->set_source_rgba(0, 0, 0, 0.35);
    cr->rectangle(x + 1, 1, 4, h);
    cr->fill();
    cr->set_source_rgb(1, 1, 1);
    cr->rectangle(x, 0, 4, h);
    cr->fill();
    return true;
  }

  Kind kind_;
  theme::Argb& color_;
  std::function<void()> changed_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
};

class GradientSheet : public Gtk::Box {
 public:
  // start_ is computed from args_ and then seeds top_ and bottom_. This relies on the members
  // being declared in that same order.
  GradientSheet(GradientSheetArgs args, SheetAnswer<GradientPickResult> answer)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
        args_(std::move(args)),
        start_(gradientStart(args_.currentIndex, args_.currentTop, args_.currentBottom)),
        top_(start_.top),
        bottom_(start_.bottom),
        answer_(std::move(answer)) {
    set_name("tamlo-gradient-sheet");
    set_margin_start(12);
    set_margin_end(12);
    set_margin_top(8);
    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* title = Gtk::make_managed<Gtk::Label>(args_.title);
    title->set_xalign(0);
    title->get_style_context()->add_class(theme::kCssDialogTitle);
    head->pack_start(*title, true, true);
    toggle_.set_name("tamlo-gradient-custom-toggle");
    toggle_.set_size_request(32, 32);
    toggle_.add_events(Gdk::BUTTON_PRESS_MASK);
    toggle_.signal_draw().connect(sigc::mem_fun(*this, &GradientSheet::drawToggle));
    toggle_.signal_button_press_event().connect([this](GdkEventButton*) {
      // Uses the custom section's actual visibility as the current state, so there is no separate
      // flag to keep in sync.
      setCustomOpen(!custom_.get_visible());
      return true;
    });
    head->pack_start(toggle_, false, false);
    pack_start(*head, false, false);
    buildPresets();
    buildCustom();
    // show_all runs first so the custom section's children are shown. no_show_all then keeps later
    // show_all calls on the sheet's ancestors from changing whether the section is visible, and
    // start_.customOpen decides.
    show_all();
    custom_.set_no_show_all(true);
    custom_.set_visible(start_.customOpen);
  }

  void setCustomOpen(bool open) {
    if (open) custom_.show_all();
    custom_.set_visible(open);
    // The toggle's ring depends on the section's visibility, so it has to be redrawn.
    toggle_.queue_draw();
  }

 private:
  bool drawToggle(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double s = toggle_.get_allocated_width(), c = s / 2, r = 13;
    // A sweep of the rainbow around the centre, in wedges.
    for (int i = 0; i < 72; ++i) {
      // 72 wedges of π/36 (5°) each. The end angle reaches 1.05 steps so neighbouring wedges
      // overlap slightly and no hairline gaps show.
      const double a0 = i * M_PI / 36, a1 = (i + 1.05) * M_PI / 36;
      // f runs from 0 to just under 6, so k stays within 0..5 and k + 1 within the seven kRainbow
      // entries. For example, i = 18 gives f = 1.5, which mixes yellow and green half and half.
      const double f = i / 72.0 * 6;
      const int k = static_cast<int>(f);
      const theme::Argb mixed = theme::lerpColor(kRainbow[k], kRainbow[k + 1], f - k);
      source(cr, mixed);
      cr->move_to(c, c);
      cr->arc(c, c, r, a0, a1);
      cr->close_path();
      cr->fill();
    }
    cr->set_source_rgb(1, 1, 1);
    cr->set_line_width(1.6);
    for (int i = -1; i <= 1; ++i) {  // a small sliders symbol
      cr->move_to(c - 6, c + i * 4.5);
      cr->line_to(c + 6, c + i * 4.5);
    }
    cr->stroke();
    // The ring marks a node that already has custom colours, or an open custom section.
    if (args_.currentTop || custom_.get_visible()) {
      cr->set_line_width(1.5);
      cr->arc(c, c, r + 2.2, 0, 2 * M_PI);
      cr->stroke();
    }
    return true;
  }

  void buildPresets() {
    auto* flow = Gtk::make_managed<Gtk::FlowBox>();
    flow->set_name("tamlo-gradient-presets");
    flow->set_selection_mode(Gtk::SELECTION_NONE);
    flow->set_max_children_per_line(9);
    flow->set_min_children_per_line(6);
    flow->set_homogeneous(true);
    for (int index : gradientPresetOrder()) {
      auto* dot = Gtk::make_managed<Gtk::DrawingArea>();
      dot->set_name("tamlo-gradient-preset-" + std::to_string(index));
      dot->set_size_request(44, 44);
      dot->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
      const auto pair = theme::nodeGradients()[index];
      // Compares an optional with an int, which is false whenever the node has custom colours, so
      // no preset is marked then.
      const bool marked = start_.markedPreset == index;
      // pair and marked are captured by value, so each dot draws from its own copy and needs no
      // lookup at draw time.
      dot->signal_draw().connect([dot, pair, marked](const Cairo::RefPtr<Cairo::Context>& cr) {
        const double c = dot->get_allocated_width() / 2.0, cy = dot->get_allocated_height() / 2.0, r = 17;
        if (marked) {  // a glow of its own top colour
          source(cr, pair.top, 0.45);
          cr->arc(c, cy, r + 4, 0, 2 * M_PI);
          cr->fill();
        }
        cr->set_source(vertical(pair.top, pair.bottom, cy - r, cy + r));
        cr->arc(c, cy, r, 0, 2 * M_PI);
        cr->fill();
        if (marked) {
          cr->set_source_rgb(1, 1, 1);
          cr->set_line_width(2.5);
          cr->arc(c, cy, r, 0, 2 * M_PI);
          cr->stroke();
        }
        return true;
      });
      // Handled here: a press left to bubble reaches the sheet's scrim.
      dot->signal_button_press_event().connect([this, index](GdkEventButton*) {
        // A preset result has no custom colours, so applyGradientPick clears any custom pair on
        // the node.
        answer_.choose(GradientPickResult{index, std::nullopt, std::nullopt});
        return true;
      });
      flow->add(*dot);
    }
    pack_start(*flow, false, false);
  }

  void buildCustom() {
    custom_.set_name("tamlo-gradient-custom");
    preview_.set_name("tamlo-gradient-preview");
    preview_.set_size_request(96, 96);
    preview_.set_halign(Gtk::ALIGN_CENTER);
    preview_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
      const double w = preview_.get_allocated_width(), h = preview_.get_allocated_height(), r = 14;
      cr->begin_new_sub_path();
      // Traces a rounded rectangle of corner radius 14 clockwise from the top-right corner. The
      // vertical fill then shows the pair as the node would.
      cr->arc(w - r, r, r, -M_PI / 2, 0);
      cr->arc(w - r, h - r, r, 0, M_PI / 2);
      cr->arc(r, h - r, r, M_PI / 2, M_PI);
      cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
      cr->close_path();
      cr->set_source(vertical(top_, bottom_, 0, h));
      cr->fill();
      return true;
    });
    custom_.pack_start(preview_, false, false);
    addStrips(args_.fromLabel, top_, "from");
    addStrips(args_.toLabel, bottom_, "to");
    apply_.set_name("tamlo-gradient-apply");
    apply_.add(applyLabel_);
    // A custom result carries presetIndex 0, and applyGradientPick ignores it when customTop is
    // set.
    apply_.signal_clicked().connect([this] { answer_.choose(GradientPickResult{0, top_, bottom_}); });
    custom_.pack_start(apply_, false, false, 6);
    paintApply();
    pack_start(custom_, false, false);
  }

  void addStrips(const std::string& label, theme::Argb& color, const std::string& name) {
    auto* text = Gtk::make_managed<Gtk::Label>(label);
    text->set_xalign(0);
    text->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textMuted));
    custom_.pack_start(*text, false, false);
    // Both strips of a pair edit the same colour, and colorsChanged redraws every strip because
    // each lightness strip's gradient depends on its hue.
    auto changed = [this] { colorsChanged(); };
    auto* hue = Gtk::make_managed<Strip>(Strip::Kind::hue, color, changed);
    hue->set_name("tamlo-gradient-" + name + "-hue");
    auto* light = Gtk::make_managed<Strip>(Strip::Kind::lightness, color, changed);
    light->set_name("tamlo-gradient-" + name + "-lightness");
    strips_.push_back(hue);
    strips_.push_back(light);
    custom_.pack_start(*hue, false, false);
    custom_.pack_start(*light, false, false);
  }

  void colorsChanged() {
    for (auto* s : strips_) s->queue_draw();
    preview_.queue_draw();
    paintApply();
  }

  // The button's colour is data: a provider of its own.
  void paintApply() {
    if (!applyCss_) {
      applyCss_ = Gtk::CssProvider::create();
      // The provider is attached to the button and to its label separately, because a provider
      // added to a style context styles only that widget. The priority above the application level
      // lets it override the app's own CSS.
      apply_.get_style_context()->add_provider(applyCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
      applyLabel_.get_style_context()->add_provider(applyCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    // The text is black or white depending on the top colour's luminance, so the label stays
    // readable on the button's fill.
    const std::string text = applyTextIsBlack(top_) ? "#000000" : "#ffffff";
    // The CSS is reloaded on every colour change and replaces the provider's previous rules.
    applyCss_->load_from_data("button { background-image: none; background-color: " + theme::cssColor(top_) +
                              "; border-radius: 10px; padding: 8px; } label { color: " + text +
                              "; font-weight: 600; }");
    applyLabel_.set_text(args_.applyLabel);
  }

  GradientSheetArgs args_;
  GradientStart start_;
  theme::Argb top_;
  theme::Argb bottom_;
  SheetAnswer<GradientPickResult> answer_;
  Gtk::DrawingArea toggle_;
  Gtk::Box custom_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::DrawingArea preview_;
  Gtk::Button apply_;
  Gtk::Label applyLabel_;
  Glib::RefPtr<Gtk::CssProvider> applyCss_;
  // Non-owning pointers to the managed strips, kept only so colorsChanged can redraw them.
  std::vector<Gtk::Widget*> strips_;
};

}  // namespace

GradientSheetArgs gradientSheetArgsFor(const TodoNode& node) {
  const auto& t = ui::texts();
  // Brace initialisation follows GradientSheetArgs' field order: title, current index and colours,
  // then the from, to and apply labels.
  return {t.chooseColor(),  node.themeIndex, node.customColorTop, node.customColorBottom,
          t.gradientFrom(), t.gradientTo(),  t.gradientApply()};
}

void showGradientColorPicker(Gtk::Widget& context, GradientSheetArgs args,
                             std::function<void(std::optional<GradientPickResult>)> done) {
  SheetAnswer<GradientPickResult> answer(std::move(done));
  answer.show(context, Gtk::make_managed<GradientSheet>(std::move(args), answer));
}

}  // namespace tamlo::pickers
