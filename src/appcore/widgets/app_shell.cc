/*
 * Builds the window's content as an overlay: the page navigator, held at a minimum width, under a
 * bottom-sheet layer, a dialog layer and the snack bars. The sheet and dialog layers each sit on a
 * scrim that closes them when pressed outside their card. When the first of them opens, the widget
 * that had the keyboard is remembered, and it gets the keyboard back when the last one closes.
 * Escape reaches handleEscape through the shell's own key handler and two on its window. current()
 * returns the shell built most recently until that shell is destroyed.
 */
#include "widgets/app_shell.h"

#include "l10n/app_texts.h"
#include "theme/theme_css.h"
#include "widgets/rules/display_text.h"

namespace tamlo::widgets {
namespace {

AppShell* gCurrent = nullptr;

// The narrowest window the screens are laid out for: the list header folds
// its buttons into a menu down to this width, so a wider minimum would push
// that menu out of sight behind a sideways scroll.
constexpr int kShellMinWidth = 360;

// A dialog title stays on one short line.
constexpr DisplayTextLimits kDialogTitleLimits{16, 200, 1, 200};

}  // namespace

// Registers itself as the current shell; the navigator goes into the wrapper, which keeps it at
// least kShellMinWidth wide.
AppShell::AppShell(platform::Clock& clock) : wrapper_(navigator_, kShellMinWidth), snackBars_(clock) {
  gCurrent = this;
  set_name("tamlo-shell");
  get_style_context()->add_class(theme::kCssPage);
  add(wrapper_);

  // Bottom sheet layer.
  sheetScrim_.set_name("tamlo-sheet-scrim");
  sheetScrim_.set_visible_window(true);
  sheetScrim_.get_style_context()->add_class("tamlo-scrim");
  sheetFrame_.set_valign(Gtk::ALIGN_END);
  sheetFrame_.set_halign(Gtk::ALIGN_FILL);
  sheetFrame_.set_name("tamlo-sheet");
  sheetFrame_.get_style_context()->add_class(theme::kCssDialog);
  sheetScrim_.add(sheetFrame_);
  sheetScrim_.signal_button_press_event().connect([this](GdkEventButton* e) {
    // A press outside the sheet closes it; returning true keeps any press on the scrim from
    // reaching the page beneath.
    if (!insideWidget(sheetFrame_, e, sheetScrim_)) closeSheet();
    return true;
  });
  // With no_show_all, show_all on the shell or its window skips the hidden scrim, so a layer
  // appears only when opened.
  sheetScrim_.set_no_show_all(true);
  add_overlay(sheetScrim_);

  // Dialog layer.
  dialogScrim_.set_name("tamlo-dialog-scrim");
  dialogScrim_.get_style_context()->add_class("tamlo-scrim");
  dialogCard_.set_name("tamlo-dialog");
  dialogCard_.get_style_context()->add_class(theme::kCssDialog);
  dialogCard_.set_halign(Gtk::ALIGN_CENTER);
  dialogCard_.set_valign(Gtk::ALIGN_CENTER);
  dialogCard_.set_size_request(320, -1);
  dialogTitle_.get_style_context()->add_class(theme::kCssDialogTitle);
  dialogTitle_.set_xalign(0);
  dialogTitle_.set_line_wrap(true);
  dialogTitle_.set_max_width_chars(48);
  dialogBoxed_.set_name("tamlo-dialog-boxed");
  dialogBoxed_.set_xalign(0);
  dialogBoxed_.set_selectable(true);
  dialogBoxed_.set_line_wrap(true);
  dialogBoxed_.set_line_wrap_mode(Pango::WRAP_CHAR);
  dialogBoxed_.set_max_width_chars(48);
  dialogBoxed_.set_no_show_all(true);
  dialogMessage_.get_style_context()->add_class(theme::kCssDialogContent);
  dialogMessage_.set_xalign(0);
  dialogMessage_.set_line_wrap(true);
  dialogMessage_.set_max_width_chars(48);
  dialogButtons_.set_halign(Gtk::ALIGN_END);
  dialogCancel_.set_relief(Gtk::RELIEF_NONE);
  dialogCancel_.set_name("tamlo-dialog-cancel");
  dialogCancel_.get_style_context()->add_class(theme::kCssTextButton);
  dialogConfirm_.set_relief(Gtk::RELIEF_NONE);
  dialogConfirm_.set_name("tamlo-dialog-confirm");
  dialogConfirm_.get_style_context()->add_class(theme::kCssTextButton);
  dialogCancel_.signal_clicked().connect([this] { answerDialog(false); });
  dialogConfirm_.signal_clicked().connect([this] { answerDialog(true); });
  dialogButtons_.pack_start(dialogCancel_, false, false);
  dialogButtons_.pack_start(dialogConfirm_, false, false);
  dialogCard_.pack_start(dialogTitle_, false, false);
  dialogCard_.pack_start(dialogBoxed_, false, false);
  dialogCard_.pack_start(dialogMessage_, false, false);
  dialogCard_.pack_start(dialogButtons_, false, false);
  dialogScrim_.add(dialogCard_);
  dialogScrim_.signal_button_press_event().connect([this](GdkEventButton* e) {
    if (!insideWidget(dialogCard_, e, dialogScrim_)) answerDialog(false);
    return true;
  });
  dialogScrim_.set_no_show_all(true);
  add_overlay(dialogScrim_);

  add_overlay(snackBars_);
  // The host stays shown (only its bar comes and goes, see SnackBarHost);
  // clicks on its empty strip reach the page, its button still takes them.
  set_overlay_pass_through(snackBars_, true);

  add_events(Gdk::KEY_PRESS_MASK);
  // Connected ahead of the default handler, so Escape is seen as the key event bubbles up through
  // the shell from a focused child that did not take it.
  signal_key_press_event().connect(sigc::mem_fun(*this, &AppShell::onKeyPress), false);
  // With no focus inside the shell (a click on a label, a page just pushed)
  // keys stop at the window; what nothing handled still reaches Escape.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    windowKeys_.disconnect();
    windowTopKeys_.disconnect();
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
      // Connected after the window's default handler: it runs only for keys that neither the
      // focused widget nor its parents took.
      windowKeys_ =
          window->signal_key_press_event().connect(sigc::mem_fun(*this, &AppShell::onKeyPress), true);
      // Connected before the window's default handler: while a dialog or sheet is open, Escape is
      // taken here before the focused page widget can act on it.
      windowTopKeys_ =
          window->signal_key_press_event().connect(sigc::mem_fun(*this, &AppShell::onTopLayerKey), false);
    }
  });
  wrapper_.show_all();
}

AppShell::~AppShell() {
  windowKeys_.disconnect();
  windowTopKeys_.disconnect();
  // The weak pointer must be removed before the shell's memory goes, or GObject would later write
  // null into freed memory.
  if (focusBeforeLayer_)
    g_object_remove_weak_pointer(G_OBJECT(focusBeforeLayer_->gobj()),
                                 reinterpret_cast<gpointer*>(&focusBeforeLayer_));
  if (gCurrent == this) gCurrent = nullptr;
  if (dialogAnswer_) dialogAnswer_->resolve(false);
}

AppShell* AppShell::current() {
  return gCurrent;
}

AppShell* AppShell::of(Gtk::Widget& widget) {
  // Walks up through the widget's parents to the nearest shell; a widget not inside one falls back
  // to the current shell, which may be null.
  for (Gtk::Widget* w = &widget; w; w = w->get_parent())
    if (auto* shell = dynamic_cast<AppShell*>(w)) return shell;
  return gCurrent;
}

bool AppShell::insideWidget(Gtk::Widget& w, GdkEventButton* event, Gtk::Widget& relativeTo) {
  // A press that bubbled up from a window of its own (a calendar's days, a
  // spin button) came from inside the card, and its coordinates are that
  // window's.
  if (relativeTo.get_window() && event->window != relativeTo.get_window()->gobj()) return true;
  int x = 0, y = 0;
  // The press position is turned into w's coordinates; when the two widgets cannot be related this
  // gives false, which counts as outside.
  if (!relativeTo.translate_coordinates(w, static_cast<int>(event->x), static_cast<int>(event->y), x, y))
    return false;
  // Inside means within w's allocated rectangle with the right and bottom edges excluded: for a
  // 320-wide card, x runs from 0 to 319.
  return x >= 0 && y >= 0 && x < w.get_allocated_width() && y < w.get_allocated_height();
}

platform::Task<bool> AppShell::confirm(ConfirmDialogArgs args) {
  if (dialogAnswer_) dialogAnswer_->resolve(false);
  auto answer = std::make_shared<platform::Completion<bool>>();
  dialogAnswer_ = answer;
  // Questions quote titles, which may come from anyone.
  dialogTitle_.set_text(displayText(args.title, kDialogTitleLimits));
  dialogBoxed_.set_text(args.boxed ? displayText(*args.boxed) : std::string());
  // The boxed label shows only when text was given; its no_show_all keeps the show_all below from
  // overriding that.
  dialogBoxed_.set_visible(args.boxed.has_value());
  dialogMessage_.set_text(displayText(args.message));
  dialogCancel_.set_label(args.cancelLabel.value_or(ui::texts().cancel()));
  dialogConfirm_.set_label(args.confirmLabel);
  auto ctx = dialogConfirm_.get_style_context();
  auto tone = [&ctx](bool on, const char* cssClass) {
    if (on)
      ctx->add_class(cssClass);
    else
      ctx->remove_class(cssClass);
  };
  tone(args.destructive, "destructive");
  tone(args.warning, "warning");
  // Focus is remembered only when this is the first layer to open; if a sheet is already open, the
  // widget it remembered stays.
  if (!dialogOpen_ && !sheetContent_) rememberFocus();
  dialogOpen_ = true;
  dialogCard_.show_all();
  dialogScrim_.show();
  dialogConfirm_.grab_focus();
  // Suspends until answerDialog, a newer confirm or the shell's destruction resolves this answer.
  co_return co_await *answer;
}

void AppShell::answerDialog(bool value) {
  if (!dialogOpen_) return;
  dialogOpen_ = false;
  dialogScrim_.hide();
  if (!sheetContent_) restoreFocus();
  auto answer = std::move(dialogAnswer_);
  if (answer) answer->resolve(value);
}

void AppShell::showSheet(Gtk::Widget* content, std::function<void()> onClosed) {
  if (sheetContent_) {
    // One sheet replaces another: the keyboard returns past both.
    Gtk::Widget* before = focusBeforeLayer_;
    // Clearing the pointer makes closeSheet's restoreFocus do nothing while the old sheet's
    // onClosed still runs; the weak-pointer registration stays for when the saved widget is put
    // back.
    focusBeforeLayer_ = nullptr;
    closeSheet();
    if (before) focusBeforeLayer_ = before;
  } else if (!dialogOpen_) {
    rememberFocus();
  }
  sheetContent_ = content;
  sheetClosed_ = std::move(onClosed);
  sheetFrame_.pack_start(*content, true, true);
  content->show_all();
  sheetFrame_.show();
  sheetScrim_.show();
}

void AppShell::closeSheet() {
  if (!sheetContent_) return;
  sheetFrame_.remove(*sheetContent_);
  sheetContent_ = nullptr;
  sheetScrim_.hide();
  if (!dialogOpen_) restoreFocus();
  // onClosed is moved out before it runs, so it runs once, and a callback that opens another sheet
  // keeps that sheet's own sheetClosed_.
  if (auto closed = std::move(sheetClosed_)) closed();
}

void AppShell::rememberFocus() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  if (focus == focusBeforeLayer_) return;
  if (focusBeforeLayer_)
    g_object_remove_weak_pointer(G_OBJECT(focusBeforeLayer_->gobj()),
                                 reinterpret_cast<gpointer*>(&focusBeforeLayer_));
  focusBeforeLayer_ = focus;
  if (focus)
    g_object_add_weak_pointer(G_OBJECT(focus->gobj()), reinterpret_cast<gpointer*>(&focusBeforeLayer_));
}

void AppShell::restoreFocus() {
  Gtk::Widget* before = focusBeforeLayer_;
  if (!before) return;
  g_object_remove_weak_pointer(G_OBJECT(before->gobj()), reinterpret_cast<gpointer*>(&focusBeforeLayer_));
  focusBeforeLayer_ = nullptr;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  // A layer's action may have moved the keyboard on already (a rename field).
  Gtk::Widget* now = window->get_focus();
  // Focus counts as lost when nothing has it or it sits in a layer; a widget outside both layers
  // that took focus meanwhile keeps it.
  const bool lost = !now || now->is_ancestor(sheetScrim_) || now->is_ancestor(dialogScrim_) ||
                    now == &sheetScrim_ || now == &dialogScrim_;
  // The old widget is refocused only if it is still mapped and focusable, since a hidden or
  // unfocusable one cannot take the keyboard.
  if (lost && before->get_mapped() && before->get_can_focus()) before->grab_focus();
}

bool AppShell::handleEscape() {
  if (dialogOpen_) {
    answerDialog(false);
    return true;
  }
  if (sheetContent_) {
    closeSheet();
    return true;
  }
  // A guarded page handles Escape itself and nothing is popped; otherwise the top page is popped,
  // and the navigator's answer decides whether Escape counts as handled.
  if (auto* guarded = dynamic_cast<EscapeGuardedPage*>(navigator_.top())) return guarded->onUnclaimedEscape();
  return navigator_.pop();
}

bool AppShell::onTopLayerKey(GdkEventKey* event) {
  if (!dialogOpen_ && !sheetContent_) return false;
  return onKeyPress(event);
}

bool AppShell::onKeyPress(GdkEventKey* event) {
  // Escape counts only with no modifier held other than Mod2, which commonly carries Num Lock, so
  // Shift+Escape or Ctrl+Escape pass through.
  if (event->keyval == GDK_KEY_Escape && !(event->state & GDK_MODIFIER_MASK & ~GDK_MOD2_MASK))
    return handleEscape();
  return false;
}

platform::Task<bool> showConfirmDialog(Gtk::Widget& context, std::string title, std::string message,
                                       std::string confirmLabel, std::optional<std::string> cancelLabel,
                                       bool destructive) {
  AppShell* shell = AppShell::of(context);
  if (!shell) co_return false;
  ConfirmDialogArgs args{std::move(title), std::move(message), std::move(confirmLabel),
                         std::move(cancelLabel), destructive};
  co_return co_await shell->confirm(std::move(args));
}

}  // namespace tamlo::widgets
