/*
 * Starts the user interface inside a container that the host supplies. It readies gtkmm, keeps the
 * host's registry and assets path in file-level state for registry() and assetsPath(), and
 * installs the secret store. It then adds a first screen: a title over an empty scrolling list.
 * Until startApp runs, the two getters return null and an empty path.
 */
#include "ui/app_host.h"

#include <gtkmm.h>

#include "platform/log.h"
#include "platform/secure_store.h"
#include "ui/channel_secure_store.h"

namespace tamlo::ui {
namespace {

TamloRegistry* gRegistry = nullptr;
std::string gAssets;

Gtk::Widget* buildFirstScreen() {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  box->set_name("tamlo-root");
  auto* title = Gtk::make_managed<Gtk::Label>("velkanstrom tamlo");
  title->set_name("tamlo-title");
  title->set_margin_top(24);
  title->set_margin_bottom(12);
  auto attrs = Pango::AttrList();
  auto scale = Pango::Attribute::create_attr_scale(1.6);
  attrs.insert(scale);
  auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
  attrs.insert(weight);
  title->set_attributes(attrs);
  box->pack_start(*title, Gtk::PACK_SHRINK);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  auto* list = Gtk::make_managed<Gtk::ListBox>();
  list->set_name("tamlo-list");
  list->set_selection_mode(Gtk::SELECTION_NONE);
  scroller->add(*list);
  box->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  auto css = Gtk::CssProvider::create();
  css->load_from_data("#tamlo-root { background-color: #fafafa; } #tamlo-title { color: #202124; }");
  box->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  title->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return box;
}

}  // namespace

bool startApp(const TamloAppcoreContext& context, std::vector<std::string> arguments) {
  (void)arguments;
  // Readies the gtkmm wrappers before Glib::wrap below turns the host's plain GTK container into a
  // gtkmm one.
  Gtk::Main::init_gtkmm_internals();
  gRegistry = context.registry;
  // A null assets_path is kept as an empty string, so assetsPath() always has a string to hand
  // back.
  gAssets = context.assets_path ? context.assets_path : "";
  // Secrets go to the desktop's keyring; if it cannot be reached they live in
  // memory for this run only.
  platform::setSecureStore(std::make_shared<platform::FallbackSecureStore>(
      std::make_shared<ChannelSecureStore>(context.registry)));
  Gtk::Container* container = Glib::wrap(context.container);
  Gtk::Widget* screen = buildFirstScreen();
  container->add(*screen);
  // Inside a box, the screen is repacked to expand and fill, so it takes all the space given
  // rather than its natural size.
  if (GTK_IS_BOX(context.container))
    gtk_box_set_child_packing(GTK_BOX(context.container), screen->gobj(), TRUE, TRUE, 0, GTK_PACK_START);
  screen->show_all();
  log::line("boot", "user interface started");
  return true;
}

TamloRegistry* registry() { return gRegistry; }
const std::string& assetsPath() { return gAssets; }

}  // namespace tamlo::ui
