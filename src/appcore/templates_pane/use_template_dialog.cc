// The use-template dialog: the new list's name, colour and place, handed with
// the template to the list screen, which copies it into the task tree.
#include "l10n/app_texts.h"
#include "pickers/gradient_color_sheet.h"
#include "platform/text.h"
#include "templates_pane/templates_pane_widget.h"
#include "theme/node_colors.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"
#include "widgets/snack_bar.h"

namespace tamlo::templates_pane {

namespace {

// What one opening of the dialog holds; the template itself is never changed.
struct UseDraft {
  // The dialog's choices. title is filled only on confirm; the colour and place change while the
  // dialog is open.
  TemplateUse use;
  TodoNodePtr tmpl;
};

// The draft is shared with the picker callback, so calling queue_draw after a pick repaints the
// new choice.
void paintDot(Gtk::DrawingArea& dot, const std::shared_ptr<UseDraft>& draft) {
  dot.set_size_request(24, 24);
  dot.signal_draw().connect([draft](const Cairo::RefPtr<Cairo::Context>& cr) {
    // The preset as listed, not adjusted to the theme mode.
    const uint32_t c = draft->use.colorTop
                           ? *draft->use.colorTop
                           : theme::nodeGradientAt(((draft->use.themeIndex % 18) + 18) % 18).top;
    // Only the RGB bytes are used; the top byte (alpha) is ignored. The double modulo keeps preset
    // indexes in 0..17, even for negative values: -1 gives 17, and 20 gives 2.
    cr->set_source_rgb(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
    cr->arc(12, 12, 10, 0, 2 * M_PI);
    cr->fill();
    return true;
  });
}

// Shows the confirmation for two seconds, styled by the class that showUseTemplateDialog installs.
void showApplied(widgets::AppShell& shell, const std::string& name) {
  widgets::SnackBar bar;
  bar.text = ui::texts().vorlagenAppliedSnack(name);
  bar.durationMs = 2000;
  bar.styleClass = "tamlo-templates-applied-snack";
  widgets::showSnackBarSafely(&shell.snackBars(), std::move(bar));
}

}  // namespace

// Returns without showing anything when there is no shell above this widget, when t is null, or
// when t is not a list.
void TemplatesPaneWidget::showUseTemplateDialog(const TodoNodePtr& t) {
  auto* shell = widgets::AppShell::of(*this);
  if (!shell || !t || !t->isList) return;
  // The function-level static installs the CSS provider once per process, on the first opening,
  // one level above application priority.
  static bool cssInstalled = false;
  if (!cssInstalled) {
    cssInstalled = true;
    auto css = Gtk::CssProvider::create();
    css->load_from_data(
        "#tamlo-snackbar.tamlo-templates-applied-snack { background-color: #1a2a1a; background-image: none; }"
        "#tamlo-snackbar.tamlo-templates-applied-snack label { color: #ffffff; }"
        "#tamlo-use-template-confirm { color: #ff8f00; font-weight: bold; }");
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  const auto& texts = ui::texts();
  auto draft = std::make_shared<UseDraft>();
  draft->tmpl = t;
  // atTop starts true, to match the top radio button that is set active below.
  draft->use = {t->text, t->themeIndex, true, t->customColorTop, t->customColorBottom};
  // Both custom colours or neither.
  if (!draft->use.colorTop || !draft->use.colorBottom)
    draft->use.colorTop = draft->use.colorBottom = std::nullopt;

  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  box->set_name("tamlo-use-template");
  box->set_margin_start(24);
  box->set_margin_end(24);
  box->set_margin_top(16);
  box->set_margin_bottom(16);
  box->get_style_context()->add_class(theme::cssBackgroundClass(theme::PaletteRole::dialogBg));
  auto* heading = Gtk::make_managed<Gtk::Label>(texts.vorlagenApplyTitle());
  heading->set_xalign(0);
  heading->get_style_context()->add_class(theme::kCssDialogTitle);
  box->pack_start(*heading, false, false);

  auto* label = Gtk::make_managed<Gtk::Label>(texts.vorlagenApplyNameLabel());
  label->set_xalign(0);
  label->get_style_context()->add_class(theme::cssForegroundClass(theme::PaletteRole::textMuted));
  auto* name = Gtk::make_managed<Gtk::Entry>();
  name->set_name("tamlo-use-template-name");
  name->set_text(t->text);
  // Enter in the field does not confirm.
  name->set_activates_default(false);
  box->pack_start(*label, false, false);
  box->pack_start(*name, false, false);

  auto* colorRow = Gtk::make_managed<Gtk::Button>();
  colorRow->set_name("tamlo-use-template-color");
  colorRow->set_relief(Gtk::RELIEF_NONE);
  auto* colorBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* dot = Gtk::make_managed<Gtk::DrawingArea>();
  paintDot(*dot, draft);
  colorBox->pack_start(*dot, false, false);
  colorBox->pack_start(*Gtk::make_managed<Gtk::Label>(texts.chooseColor()), false, false);
  colorRow->add(*colorBox);
  box->pack_start(*colorRow, false, false);

  auto* positionRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  positionRow->pack_start(*Gtk::make_managed<Gtk::Label>(texts.vorlagenApplyPosition()), false, false);
  auto* top = Gtk::make_managed<Gtk::RadioButton>(texts.vorlagenApplyTop());
  auto* bottom = Gtk::make_managed<Gtk::RadioButton>(texts.vorlagenApplyBottom());
  // Joining the group makes the two buttons exclusive. Choosing bottom turns top off, which fires
  // top's toggled signal.
  bottom->join_group(*top);
  top->set_name("tamlo-use-template-top");
  bottom->set_name("tamlo-use-template-bottom");
  top->set_active(true);
  // Only top is connected; thanks to the shared group this one handler keeps atTop correct for
  // both buttons.
  top->signal_toggled().connect([draft, top] { draft->use.atTop = top->get_active(); });
  positionRow->pack_start(*top, false, false);
  positionRow->pack_start(*bottom, false, false);
  box->pack_start(*positionRow, false, false);

  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  auto* cancel = Gtk::make_managed<Gtk::Button>(texts.cancel());
  cancel->set_name("tamlo-use-template-cancel");
  auto* confirm = Gtk::make_managed<Gtk::Button>(texts.vorlagenApplyConfirm());
  confirm->set_name("tamlo-use-template-confirm");
  actions->pack_start(*cancel, false, false);
  actions->pack_start(*confirm, false, false);
  box->pack_start(*actions, false, false);

  // The callbacks below can run after this pane is gone. Each checks alive before it touches
  // members.
  const platform::AliveToken alive = lifetime_.token();
  cancel->signal_clicked().connect([shell] { shell->closeSheet(); });
  // Only the picker's other settings come from the template. Its starting selection is the draft's
  // current choice, so reopening the picker shows the last pick.
  colorRow->signal_clicked().connect([this, alive, draft, dot] {
    if (!alive) return;
    pickers::GradientSheetArgs args = pickers::gradientSheetArgsFor(*draft->tmpl);
    args.currentIndex = draft->use.themeIndex;
    args.currentTop = draft->use.colorTop;
    args.currentBottom = draft->use.colorBottom;
    pickers::showGradientColorPicker(*dot, args, [draft, dot](std::optional<pickers::GradientPickResult> r) {
      if (!r) return;
      // A custom pair counts only when both halves came back. Otherwise the preset is taken and
      // both custom colours are cleared, which keeps the both-or-neither rule.
      if (r->customTop && r->customBottom) {
        draft->use.colorTop = r->customTop;
        draft->use.colorBottom = r->customBottom;
      } else {
        draft->use.themeIndex = r->presetIndex;
        draft->use.colorTop = draft->use.colorBottom = std::nullopt;
      }
      dot->queue_draw();
    });
  });
  // The name is read from the field only now; nothing tracks edits before confirm.
  confirm->signal_clicked().connect([this, alive, shell, draft, name] {
    const std::string trimmed(trimText(name->get_text().raw()));
    // For example, "  Trip  " becomes "Trip", while an all-space name leaves the dialog open.
    if (trimmed.empty()) return;  // refused silently: the dialog stays
    // The sheet closes before the alive check, so it still closes when the pane is gone, but
    // nothing is then applied.
    shell->closeSheet();
    if (!alive) return;
    draft->use.title = trimmed;
    if (options_.onUseTemplate) options_.onUseTemplate(draft->tmpl, draft->use);
    showApplied(*shell, trimmed);
  });
  // show_all runs before the sheet is shown, so every child made above is visible.
  box->show_all();
  shell->showSheet(box);
  // Tied to the field: a dialog closed before idle focuses nothing.
  Glib::signal_idle().connect_once(sigc::mem_fun(*name, &Gtk::Widget::grab_focus));
}

}  // namespace tamlo::templates_pane
