/*
 * Builds the shared widgets of the account screens and small helpers that report through and
 * navigate the app shell. AuthField runs its Options validator and shows the answer under the
 * entry only when validate() is called; AuthButton swaps label and spinner in a stack and ignores
 * clicks while loading; CodeEntry rewrites its own text through codeFieldText on each change.
 * AuthPage frames a page around a WidthCappedBox column, scrolling or centred, and its default
 * back button pops only its own page. The free helpers find the shell from any widget inside it.
 */
#include "accounts/auth_kit_widget.h"

#include <algorithm>

#include "accounts/auth_forms.h"
#include "theme/app_palette.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"

namespace tamlo::accounts {
namespace {

// Minimum width of the content column; maxColumnWidth limits only its natural width.
constexpr int kColumnWidth = 420;

// Colour is applied as a CSS class per palette role, not set on the widget directly.
void addRole(Gtk::Widget& w, theme::PaletteRole role) {
  w.get_style_context()->add_class(theme::cssForegroundClass(role));
}

Pango::AttrList textAttributes(int size, bool bold) {
  Pango::AttrList attrs;
  // Pango sizes are in units of 1/PANGO_SCALE point, so 14 becomes 14 * 1024.
  auto fontSize = Pango::Attribute::create_attr_size(size * PANGO_SCALE);
  attrs.insert(fontSize);
  if (bold) {
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    attrs.insert(weight);
  }
  return attrs;
}

}  // namespace

// ---- field -------------------------------------------------------------------------

AuthField::AuthField(Options options) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), options_(std::move(options)) {
  label_.set_text(options_.label);
  label_.set_xalign(0);
  addRole(label_, theme::PaletteRole::textMuted);
  entry_.set_name(options_.name);
  entry_.set_hexpand(true);
  // Enter is handled by onActivate below, not by the window's default button.
  entry_.set_activates_default(false);
  if (options_.email) entry_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  if (options_.obscure) {
    // Set after the email purpose, so an obscured field is a password field even when email is
    // also set.
    entry_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    entry_.set_visibility(false);
  }
  row_.pack_start(entry_, true, true);
  if (options_.eyeButton) {
    // Child names derive from the field's name: a field "x" has "x-eye" and "x-error".
    eye_.set_name(options_.name + "-eye");
    eye_.set_relief(Gtk::RELIEF_NONE);
    eye_.set_focus_on_click(false);
    eye_.set_image_from_icon_name("view-reveal-symbolic");
    eye_.signal_clicked().connect([this] {
      // Listeners are told the new state only after setObscured has applied it and swapped the
      // icon.
      setObscured(!obscured());
      obscureToggled_.emit(obscured());
    });
    row_.pack_start(eye_, false, false);
  }
  entry_.signal_activate().connect([this] {
    if (options_.onActivate) options_.onActivate();
  });
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.set_name(options_.name + "-error");
  // Keeps the error line hidden when the page calls show_all; only validate() shows it.
  error_.set_no_show_all(true);
  addRole(error_, theme::PaletteRole::destructive);
  pack_start(label_, false, false);
  pack_start(row_, false, false);
  pack_start(error_, false, false);
}

void AuthField::setObscured(bool obscuredNow) {
  entry_.set_visibility(!obscuredNow);
  if (options_.eyeButton)
    eye_.set_image_from_icon_name(obscuredNow ? "view-reveal-symbolic" : "view-conceal-symbolic");
}

bool AuthField::validate() {
  // Without a validator the field is always valid, and an earlier error is cleared.
  const std::optional<std::string> error =
      options_.validator ? options_.validator(entry_.get_text()) : std::nullopt;
  auto style = entry_.get_style_context();
  if (error) {
    error_.set_text(*error);
    error_.show();
    // "error" is the theme's style class for an invalid entry.
    style->add_class("error");
  } else {
    error_.hide();
    style->remove_class("error");
  }
  return !error;
}

// ---- button ------------------------------------------------------------------------

AuthButton::AuthButton(const std::string& label, const std::string& name, std::function<void()> onPressed)
    : onPressed_(std::move(onPressed)) {
  set_name(name);
  set_hexpand(true);
  get_style_context()->add_class(theme::kCssRaisedButton);
  get_style_context()->add_class("suggested-action");
  label_.set_text(label);
  // Sized like the other texts of the screens, not the toolkit's small default.
  Pango::AttrList attrs = textAttributes(14, true);
  label_.set_attributes(attrs);
  // Label and spinner share one stack, so switching between them keeps the button's size.
  stack_.add(label_, "label");
  stack_.add(spinner_, "busy");
  stack_.set_visible_child("label");
  add(stack_);
  signal_clicked().connect([this] {
    // loading_ guards as well as insensitivity, so onPressed never runs while loading.
    if (!loading_ && onPressed_) onPressed_();
  });
}

void AuthButton::setLoading(bool loading) {
  loading_ = loading;
  // Insensitive while loading, so repeated presses cannot start the action again.
  set_sensitive(!loading);
  if (loading) {
    spinner_.start();
    stack_.set_visible_child("busy");
  } else {
    spinner_.stop();
    stack_.set_visible_child("label");
  }
}

// ---- code entry ------------------------------------------------------------------------

CodeEntry::CodeEntry(const std::string& name) {
  set_name(name);
  // The length limit also stops typing at six characters, before the filter runs.
  set_max_length(static_cast<int>(kCodeLength));
  set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  set_alignment(0.5);
  set_placeholder_text("000000");
  signal_changed().connect([this] {
    // set_text below emits changed again; filtering_ stops that inner call from filtering once
    // more.
    if (filtering_) return;
    const std::string kept = codeFieldText(get_text().raw());
    // Clean text returns here without a rewrite. Example: pasting "12 34" is rewritten to "1234".
    if (kept == get_text()) return;
    filtering_ = true;
    set_text(kept);
    // -1 puts the cursor at the end after the rewrite.
    set_position(-1);
    filtering_ = false;
  });
}

// ---- page frame ---------------------------------------------------------------------------

AuthPage::AuthPage(const Options& options) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name(options.name);
  get_style_context()->add_class(theme::kCssPage);
  if (options.titleBar) {
    bar_.set_margin_start(8);
    bar_.set_margin_top(8);
    bar_.set_margin_bottom(4);
    if (options.backButton) {
      back_.set_name(options.name + "-back");
      back_.set_relief(Gtk::RELIEF_NONE);
      back_.set_image_from_icon_name("go-previous-symbolic");
      // onBack_ is read at click time, so setOnBack works after construction.
      back_.signal_clicked().connect([this] {
        if (onBack_) {
          onBack_();
        } else {
          // Pops only when this page is still the top one.
          popPage(*this);
        }
      });
      bar_.pack_start(back_, false, false);
    }
    title_.set_text(options.title);
    Pango::AttrList titleAttrs = textAttributes(15, true);
    title_.set_attributes(titleAttrs);
    addRole(title_, theme::PaletteRole::textStrong);
    bar_.pack_start(title_, false, false);
    pack_start(bar_, false, false);
  }
  column_.set_size_request(kColumnWidth, -1);
  column_.setMaxWidth(options.maxColumnWidth);
  column_.set_margin_top(24);
  column_.set_margin_bottom(24);
  // Off the window's edges when the window is narrow.
  column_.set_margin_start(16);
  column_.set_margin_end(16);
  column_.set_halign(Gtk::ALIGN_CENTER);
  // A scrolling page starts the column at the top so long content scrolls down; a fixed page
  // centres it.
  column_.set_valign(options.scrolls ? Gtk::ALIGN_START : Gtk::ALIGN_CENTER);
  outer_.set_halign(Gtk::ALIGN_CENTER);
  outer_.pack_start(column_, false, false);
  if (options.scrolls) {
    // Never sideways: the column's width, not a horizontal scrollbar, governs the layout.
    scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll_.add(outer_);
    pack_start(scroll_, true, true);
  } else {
    outer_.set_valign(Gtk::ALIGN_CENTER);
    pack_start(outer_, true, true);
  }
}

void WidthCappedBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  // Natural width is clamped to maxWidth_ but never below the minimum: minimum 420, natural 700,
  // cap 520 gives 520; a cap of 300 gives 420.
  if (maxWidth_ > 0) natural = std::max(minimum, std::min(natural, maxWidth_));
}

Gtk::Label& AuthPage::addText(const std::string& text, int size, bool bold, bool centred) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  Pango::AttrList attrs = textAttributes(size, bold);
  label->set_attributes(attrs);
  label->set_line_wrap(true);
  // Wrapping labels ask for at most 48 characters of width, so they wrap inside the column.
  label->set_max_width_chars(48);
  label->set_xalign(centred ? 0.5f : 0.0f);
  label->set_justify(centred ? Gtk::JUSTIFY_CENTER : Gtk::JUSTIFY_LEFT);
  // Bold text takes the strong colour, other text the body colour.
  addRole(*label, bold ? theme::PaletteRole::textStrong : theme::PaletteRole::textBody);
  column_.pack_start(*label, false, false);
  return *label;
}

Gtk::Image& AuthPage::addIcon(const std::string& iconName) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(iconName, Gtk::ICON_SIZE_DIALOG);
  // The fixed 64-pixel size overrides the dialog icon size.
  image->set_pixel_size(64);
  addRole(*image, theme::PaletteRole::accent);
  column_.pack_start(*image, false, false);
  return *image;
}

Gtk::Button& AuthPage::addTextButton(const std::string& label, const std::string& name,
                                     std::function<void()> onClick) {
  auto* button = Gtk::make_managed<Gtk::Button>(label);
  button->set_name(name);
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class(theme::kCssTextButton);
  button->signal_clicked().connect(std::move(onClick));
  column_.pack_start(*button, false, false);
  return *button;
}

// ---- reports and navigation ----------------------------------------------------------------

void showAuthMessage(Gtk::Widget& anchor, const std::string& text, int64_t durationMs) {
  widgets::AppShell* shell = widgets::AppShell::of(anchor);
  widgets::SnackBar bar;
  bar.text = text;
  bar.durationMs = durationMs;
  // A null shell is passed on when no shell encloses anchor.
  widgets::showSnackBarSafely(shell ? &shell->snackBars() : nullptr, std::move(bar));
}

void popToFirst(Gtk::Widget& anchor) {
  widgets::AppShell* shell = widgets::AppShell::of(anchor);
  if (!shell) return;
  // Pops until pop answers false.
  while (shell->navigator().pop()) {
  }
}

void popPage(Gtk::Widget& anchor) {
  widgets::AppShell* shell = widgets::AppShell::of(anchor);
  if (!shell) return;
  // Only the anchor's own page: a late close must not take a page pushed since.
  Gtk::Widget* top = shell->navigator().top();
  // anchor may be the page or any widget inside it; when another page was pushed since, top
  // differs and nothing is popped.
  if (top && (top == &anchor || anchor.is_ancestor(*top))) shell->navigator().pop();
}

}  // namespace tamlo::accounts
