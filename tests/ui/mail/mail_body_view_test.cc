// The mail view's web view under a hostile message: no script of the message
// runs, nothing is fetched before "Show", only images after, and the view
// never navigates. A local HTTP server stands for the trackers and counts
// every request it gets.
#include "mail/mail_body_view_gtk.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>

#include "mail/mail_html.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"

namespace tamlo::mail {
namespace {

using tamlo::testing::spinUntil;

class Tracker {
 public:
  Tracker() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &Tracker::handle, this, nullptr);
    GError* error = nullptr;
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    g_clear_error(&error);
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~Tracker() { g_object_unref(server_); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int hits(const std::string& path) const {
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  int total() const {
    int n = 0;
    for (const auto& [p, c] : hits_) n += c;
    return n;
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    ++static_cast<Tracker*>(data)->hits_[path];
    static const unsigned char kGif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "image/gif", SOUP_MEMORY_COPY, reinterpret_cast<const char*>(kGif),
                                     sizeof kGif);
  }
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::map<std::string, int> hits_;
};

// Counts TCP connections to its port, whether or not a request follows.
class Listener {
 public:
  Listener() {
    service_ = g_socket_service_new();
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
    g_signal_connect(
        service_, "incoming",
        G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer data) -> gboolean {
          ++*static_cast<int*>(data);
          return FALSE;
        }),
        &connections_);
    g_socket_service_start(service_);
  }
  ~Listener() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_; }

 private:
  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
  int connections_ = 0;
};

class MailBodyViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tamlo::testing::gtkReady()) GTEST_SKIP() << "no display";
    char templ[] = "/tmp/tamlo-mail-view-XXXXXX";
    ASSERT_TRUE(::mkdtemp(templ));
    folder = templ;
    MailBodyView::Hooks hooks;
    hooks.openLink = [this](const std::string& uri) { opened.push_back(uri); };
    hooks.inlinePart = [this](const std::string& id) -> std::optional<std::string> {
      cids.push_back(id);
      return std::string("GIF89a");
    };
    hooks.heightKnown = [this](int h) {
      height = h;
      ++heights;
    };
    // Through the module loader, as the app does.
    view = makeMailBodyView(folder, hooks);
    ASSERT_NE(view, nullptr) << "the web view's module was not loaded";
    window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
    gtk_container_add(GTK_CONTAINER(window), view->widget());
    gtk_widget_show_all(window);
    ASSERT_TRUE(spinUntil([&] { return view->ready(); }, 20000)) << "content filters not compiled";
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
    view.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  // Loaded, and our own height call came back after it: the page's loads
  // were all tried by then.
  void waitForLoad(int loads) {
    ASSERT_TRUE(spinUntil([&] { return view->loadsFinished() >= loads && heights >= loads; }, 20000));
  }
  std::string title() const {
    const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view->widget()));
    return t ? t : "";
  }

  std::filesystem::path folder;
  std::unique_ptr<MailBodyView> view;
  GtkWidget* window = nullptr;
  std::vector<std::string> opened, cids;
  int height = 0, heights = 0;
};

TEST_F(MailBodyViewTest, HostileMailFetchesNothingBeforeShowAndOnlyImagesAfter) {
  Tracker tracker;
  const std::string raw =
      "<html><head><title>mail</title><link rel=stylesheet href=\"" + tracker.url("/style.css") +
      "\">"
      "<meta http-equiv=refresh content=\"0;url=" +
      tracker.url("/refresh") +
      "\"></head><body>"
      "<script>document.title='script ran'</script>"
      "<img src=x onerror=\"document.title='handler ran'\">"
      "<p>Hallo</p><img data-blocked-src=\"" +
      tracker.url("/pixel.gif") +
      "\">"
      "<img src=\"" +
      tracker.url("/direct.gif") +
      "\"><img src=\"cid:logo\">"
      "<iframe src=\"" +
      tracker.url("/frame") +
      "\"></iframe>"
      "<form action=\"" +
      tracker.url("/form") +
      "\"><input name=a></form>"
      "<a id=l href=\"" +
      tracker.url("/link") +
      "\">link</a>"
      "<script src=\"" +
      tracker.url("/script.js") +
      "\"></script>"
      // Images by other ways: CSS, srcset, the old background attribute.
      "<style>@import url(" +
      tracker.url("/import.css") + ");</style><div style=\"background:url(" + tracker.url("/css-url.png") +
      ")\">x</div><img srcset=\"" + tracker.url("/srcset.png") + " 2x\"><table background=\"" +
      tracker.url("/bg.png") + "\"><tr><td>t</td></tr></table></body></html>";
  const std::string html = prepareForDisplay(raw, false, 0xFFFFFFFF);
  ASSERT_TRUE(hasBlockedImages(html));

  view->show(html);
  waitForLoad(1);
  EXPECT_EQ(tracker.total(), 0) << "a remote load before Show";
  EXPECT_EQ(title(), "mail");
  EXPECT_GT(height, 0);
  EXPECT_EQ(cids, std::vector<std::string>{"logo"});

  // A click on a link (our own script stands for the user's click: the
  // message's scripts cannot run) goes to the opener; the view stays.
  const int refused = view->navigationsRefused();
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view->widget()), "document.getElementById('l').click()",
                                      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(spinUntil([&] { return view->navigationsRefused() > refused; }, 20000));
  EXPECT_EQ(opened, std::vector<std::string>{tracker.url("/link")});

  view->allowImages(unblockImages(html));
  waitForLoad(2);
  ASSERT_TRUE(spinUntil([&] { return tracker.hits("/pixel.gif") >= 1; }, 20000));
  EXPECT_GE(tracker.hits("/direct.gif"), 1);
  for (const char* path : {"/style.css", "/refresh", "/frame", "/form", "/link", "/script.js", "/import.css"})
    EXPECT_EQ(tracker.hits(path), 0) << path;
  EXPECT_EQ(title(), "mail");
  EXPECT_EQ(opened.size(), 1u);
}

// Hovering, pressing and clicking a link, or hints in the markup, open no
// connection to a host the mail names; the click reaches the opener.
TEST_F(MailBodyViewTest, LinksOpenNoConnectionBeforeTheUserOpensThem) {
  Listener host;
  Tracker images;
  const std::string raw =
      "<html><head><link rel=preconnect href=\"" + host.url("/") + "\"><link rel=dns-prefetch href=\"" +
      host.url("/") + "\"></head><body><a id=l href=\"" + host.url("/link") +
      "\">offer</a><img data-blocked-src=\"" + images.url("/after.gif") + "\"></body></html>";
  const std::string html = prepareForDisplay(raw, false, 0xFFFFFFFF);
  view->show(html);
  waitForLoad(1);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view->widget()), "document.getElementById('l').click()",
                                      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }, 20000));
  EXPECT_EQ(opened, std::vector<std::string>{host.url("/link")});
  // A load after the click that goes out: whatever the click set off has
  // had its turn by the time that image arrives.
  view->allowImages(unblockImages(html));
  ASSERT_TRUE(spinUntil([&] { return images.hits("/after.gif") >= 1; }, 20000));
  EXPECT_EQ(host.connections(), 0) << "a connection to the link's host before it was opened";
}

}  // namespace
}  // namespace tamlo::mail
