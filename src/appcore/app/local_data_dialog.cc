/*
 * Shows a card over the app shell asking what to do with one stranded local tree and returns the
 * choice as a coroutine task. The card sits in a scrim added as an overlay; the buttons, Escape
 * and the shell's destruction all resolve one shared Completion, and once answered the coroutine
 * hides the scrim and removes it on idle. strandedOfferPorts wires this dialog, a delete
 * confirmation, a server id lookup and a snack bar into the ports the stranded offer flow calls.
 */
#include "app/local_data_dialog.h"

#include <memory>

#include "l10n/app_texts.h"
#include "sync/sync_service.h"
#include "theme/theme_css.h"
#include "widgets/app_shell.h"
#include "widgets/rules/display_text.h"

namespace tamlo::ui {
namespace {

// Left-aligned and wrapped at 52 characters, so long texts break onto new lines instead of
// widening the card.
Gtk::Label* textLabel(const std::string& text, std::initializer_list<const char*> classes) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_xalign(0);
  label->set_line_wrap(true);
  label->set_max_width_chars(52);
  for (const char* c : classes) label->get_style_context()->add_class(c);
  return label;
}

// Replaces the label's attribute list rather than adding to it.
void setAttributes(Gtk::Label& label, std::initializer_list<Pango::Attribute> list) {
  Pango::AttrList attributes;
  for (Pango::Attribute a : list) attributes.insert(a);
  label.set_attributes(attributes);
}

Gtk::Button* actionButton(const std::string& label, const char* name) {
  auto* button = Gtk::make_managed<Gtk::Button>(label);
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_name(name);
  button->get_style_context()->add_class(theme::kCssTextButton);
  return button;
}

// The card: title, content, the actions in a row.
Gtk::Box* buildCard(const LocalDataTexts& texts, Gtk::Box*& actions) {
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  card->set_name("tamlo-local-data-dialog");
  card->get_style_context()->add_class(theme::kCssDialog);
  card->set_halign(Gtk::ALIGN_CENTER);
  card->set_valign(Gtk::ALIGN_CENTER);
  // At least 320 pixels wide; height follows the content.
  card->set_size_request(320, -1);
  auto* title = textLabel(texts.title, {theme::kCssDialogTitle});
  setAttributes(*title, {Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD)});
  card->pack_start(*title, false, false);

  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  content->pack_start(*textLabel(texts.message, {theme::kCssDialogContent}), false, false);
  if (texts.examples) {
    // Sample titles are the user's own text, of any length.
    auto* examples =
        textLabel(widgets::displayText(*texts.examples), {theme::kCssDialogContent, "dim-label"});
    setAttributes(*examples, {Pango::Attribute::create_attr_style(Pango::STYLE_ITALIC)});
    content->pack_start(*examples, false, false);
  }
  auto* hint = textLabel(texts.hint, {"dim-label"});
  setAttributes(*hint, {Pango::Attribute::create_attr_scale(0.85)});
  content->pack_start(*hint, false, false);
  // Not scrolled: a wrapped label in a scroller loses its height, and the
  // sample titles are few and shortened.
  card->pack_start(*content, true, true);

  actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  card->pack_start(*actions, false, false);
  // Side margins go on each direct child: title, content and action row.
  for (Gtk::Widget* part : card->get_children()) {
    part->set_margin_start(20);
    part->set_margin_end(20);
  }
  title->set_margin_top(20);
  actions->set_margin_bottom(12);
  return card;
}

}  // namespace

platform::Task<LocalDataChoice> showLocalDataDialog(Gtk::Widget& context, LocalDataTexts texts) {
  widgets::AppShell* shell = widgets::AppShell::of(context);
  // Without a shell there is nothing to overlay, so the answer is later and nothing is shown.
  if (!shell) co_return LocalDataChoice::later;
  // Shared because the key handler, every button handler and the destroy watcher hold it and may
  // run after this frame suspends.
  auto answer = std::make_shared<platform::Completion<LocalDataChoice>>();
  Gtk::Box* actions = nullptr;
  auto* scrim = Gtk::make_managed<Gtk::EventBox>();
  scrim->set_name("tamlo-local-data-scrim");
  scrim->get_style_context()->add_class("tamlo-scrim");
  scrim->add(*buildCard(texts, actions));
  // A tap outside the card does nothing; Escape decides later.
  scrim->signal_button_press_event().connect([](GdkEventButton*) { return true; });
  scrim->signal_key_press_event().connect([answer](GdkEventKey* event) {
    if (event->keyval != GDK_KEY_Escape) return false;
    answer->resolve(LocalDataChoice::later);
    return true;
  });
  // Captures actions by reference; it is only called before the coroutine suspends, while actions
  // is set.
  auto add = [&](const std::string& label, const char* name, LocalDataChoice choice, const char* css) {
    Gtk::Button* button = actionButton(label, name);
    if (css) button->get_style_context()->add_class(css);
    button->signal_clicked().connect([answer, choice] { answer->resolve(choice); });
    actions->pack_start(*button, false, false);
    return button;
  };
  add(texts.cancelLabel, "tamlo-local-data-later", LocalDataChoice::later, "dim-label");
  Gtk::Button* focus =
      add(texts.discardLabel, "tamlo-local-data-discard", LocalDataChoice::discard, "destructive-action");
  if (texts.adoptLabel) {
    Gtk::Button* adopt = add(*texts.adoptLabel, "tamlo-local-data-adopt", LocalDataChoice::adopt, nullptr);
    if (auto* label = dynamic_cast<Gtk::Label*>(adopt->get_child()))
      setAttributes(*label, {Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD)});
    focus = adopt;
  }
  // The shell going away (the window closes) answers later too; the scrim
  // then went with it.
  auto shellGone = std::make_shared<bool>(false);
  // Heap data for the C destroy callback, freed by the closure's destroy notify when the handler
  // goes away.
  struct Watch {
    std::shared_ptr<platform::Completion<LocalDataChoice>> answer;
    std::shared_ptr<bool> gone;
  };
  const gulong handler = g_signal_connect_data(
      shell->gobj(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        *watch->gone = true;
        watch->answer->resolve(LocalDataChoice::later);
      }),
      new Watch{answer, shellGone}, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); },
      GConnectFlags(0));
  shell->add_overlay(*scrim);
  scrim->show_all();
  focus->grab_focus();
  const LocalDataChoice choice = co_await *answer;
  if (!*shellGone) {
    // Removed after the click that answered has finished with its button.
    scrim->hide();
    Glib::signal_idle().connect_once([scrim, shellGone, shell, handler] {
      // The shell may be destroyed between the answer and this callback; then the scrim and
      // handler are already gone.
      if (*shellGone) return;
      // Disconnecting also frees the Watch through its destroy notify.
      g_signal_handler_disconnect(shell->gobj(), handler);
      if (Gtk::Container* parent = scrim->get_parent()) parent->remove(*scrim);
      delete scrim;
    });
  }
  co_return choice;
}

StrandedOfferPorts strandedOfferPorts(Gtk::Widget& context, SyncService& sync,
                                      std::function<platform::Task<void>()> initSync) {
  StrandedOfferPorts ports;
  // Captures context by reference, which is why everything passed in must outlive the ports.
  ports.ask = [&context](const StrandedLocalTree& tree, bool adoptable) {
    return showLocalDataDialog(context, localDataTexts(tree, adoptable, texts()));
  };
  ports.confirmDiscard = [&context](int64_t count) {
    return widgets::showConfirmDialog(context, texts().localDataDiscardConfirmTitle(),
                                      texts().localDataDiscardConfirmBody(count),
                                      texts().localDataDiscardAction(), std::nullopt, true);
  };
  ports.serverKnownIds = [&sync](std::vector<std::string> ids) {
    return sync.serverKnownTodoIds(std::move(ids));
  };
  ports.initSync = std::move(initSync);
  // The shell is looked up when the snack bar is shown; null is passed when context is no longer
  // in a shell.
  ports.keptLocal = [&context] {
    widgets::SnackBar bar;
    bar.text = texts().localDataKeptLocal();
    // Shown for six seconds.
    bar.durationMs = 6000;
    widgets::showSnackBarSafely(
        widgets::AppShell::of(context) ? &widgets::AppShell::of(context)->snackBars() : nullptr,
        std::move(bar));
  };
  return ports;
}

}  // namespace tamlo::ui
