// The hardened web view a received mail body is drawn in. The message is
// someone else's HTML: its scripts never run (only our own calls, to measure
// the height), nothing is kept between messages, no plugin or WebGL, and the
// network is shut by a content filter: data: and cid: only, until the user
// asks for images ("Show"), then images only. The view never navigates: a
// link the user clicks goes to the URL opener (http, https, mailto).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tamlo::mail {

class MailBodyView {
 public:
  struct Hooks {
    // A link the user clicked (http, https or mailto only).
    std::function<void(const std::string& uri)> openLink;
    // The bytes of an inline part by its Content-ID, or none.
    std::function<std::optional<std::string>(const std::string& contentId)> inlinePart;
    // The body's height in pixels after each load.
    std::function<void(int height)> heightKnown;
  };

  // filterFolder: where the compiled content filters are kept (private to
  // this process); ready() turns true once they are compiled.
  MailBodyView(const std::filesystem::path& filterFolder, Hooks hooks);
  ~MailBodyView();
  MailBodyView(const MailBodyView&) = delete;
  MailBodyView& operator=(const MailBodyView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  bool ready() const { return blockAll_ != nullptr && imagesOnly_ != nullptr; }
  // Shows the HTML (already prepared for display) with remote loads shut.
  void show(const std::string& html);
  // Lets images (and only images) load, and shows the HTML again.
  void allowImages(const std::string& html);
  bool imagesAllowed() const { return imagesAllowed_; }
  int loadsFinished() const { return loadsFinished_; }
  int navigationsRefused() const { return navigationsRefused_; }

 private:
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  static void onCidRequest(WebKitURISchemeRequest*, gpointer);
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
  std::optional<std::string> pending_;
  bool imagesAllowed_ = false;
  int loadsFinished_ = 0;
  int navigationsRefused_ = 0;
  GCancellable* cancel_ = nullptr;
};

}  // namespace tamlo::mail
