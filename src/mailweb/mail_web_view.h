// The mail body view on WebKitGTK (see mail/mail_body_view_gtk.h for its rules).
#pragma once

#include <webkit2/webkit2.h>

#include "mail/mail_body_view_gtk.h"

namespace tamlo::mail {

class WebMailBodyView final : public MailBodyView {
 public:
  WebMailBodyView(const std::filesystem::path& filterFolder, Hooks hooks);
  ~WebMailBodyView() override;
  // Copying is deleted, so no two objects ever hold the same raw WebKit and GLib pointers declared
  // below.
  WebMailBodyView(const WebMailBodyView&) = delete;
  WebMailBodyView& operator=(const WebMailBodyView&) = delete;

  GtkWidget* widget() const override { return GTK_WIDGET(view_); }
  // Ready only once both content filters are set: a null in either slot means that filter is not
  // yet available.
  bool ready() const override { return blockAll_ != nullptr && imagesOnly_ != nullptr; }
  void show(const std::string& html) override;
  void allowImages(const std::string& html) override;
  bool imagesAllowed() const override { return imagesAllowed_; }
  int loadsFinished() const override { return loadsFinished_; }
  int navigationsRefused() const override { return navigationsRefused_; }

 private:
  // Static so they fit GLib's C callback signatures; the trailing gpointer carries the data given
  // when each handler is connected.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  static void onLinkMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static void onCidRequest(WebKitURISchemeRequest*, gpointer);
  // slot is a pointer to the member that receives the compiled filter, such as blockAll_ or
  // imagesOnly_, which ready() checks.
  void compileFilter(const char* id, const std::string& rules, WebKitUserContentFilter** slot);
  void useFilter(WebKitUserContentFilter* filter);
  void load(const std::string& html);
  void measureHeight();

  Hooks hooks_;
  WebKitUserContentFilterStore* store_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentFilter* blockAll_ = nullptr;
  WebKitUserContentFilter* imagesOnly_ = nullptr;
  // Empty when no markup is held.
  std::optional<std::string> pending_;
  bool imagesAllowed_ = false;
  // Both counters are read from outside only through loadsFinished() and navigationsRefused().
  int loadsFinished_ = 0;
  int navigationsRefused_ = 0;
  GCancellable* cancel_ = nullptr;
};

}  // namespace tamlo::mail
