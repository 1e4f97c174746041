// Mail on a task with X input against the stand-in: write a mail from the
// task with a file and a picture, get a reply with a remote picture, see it
// on the task's row and in its mail section, read it without the picture
// loading until "Show", answer it, save its attachment and hand the thread
// to the desktop's mail program (a stand-in that records what it got).
// A mail typed while the network refuses and the app killed a second later:
// the compose page opened again after the restart holds the typed body, and
// Send mails it once.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "server/backend/own_server.h"
#include "support/app_journey.h"
#include "support/fault_proxy.h"
#include "support/private_keyring.h"

namespace {

using namespace tamlo::testing;

// The sender's web server, where the reply's picture lives: what it was
// asked for is its access log.
class SenderSite {
 public:
  // Starts the server on its own thread with its own GLib main context, so it can answer requests
  // while the test thread is blocked in waits, and returns only once the port is known.
  SenderSite() {
    // m and up live on the constructor's stack; the thread touches them only before notify_one, so
    // they may go out of scope when the constructor returns.
    std::mutex m;
    std::unique_lock lock(m);
    std::condition_variable up;
    thread_ = std::thread([this, &m, &up] {
      context_ = g_main_context_new();
      // Making the context the thread default means the server created next attaches its sources
      // here, not to the test thread's default context.
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      server_ = soup_server_new(nullptr, nullptr);
      soup_server_add_handler(server_, nullptr, &SenderSite::handle, this, nullptr);
      // Port 0 lets the system pick a free port, so parallel runs do not collide; the real port is
      // read back from the server's URIs.
      soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
      GSList* uris = soup_server_get_uris(server_);
      // The first listening URI gives the port; with no URI the port stays 0, and url() would then
      // point at port 0.
      port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      {
        std::lock_guard l(m);
        ready_ = true;
      }
      up.notify_one();
      // Blocks until the destructor quits the loop; the unrefs after it then release the server,
      // loop and context in reverse order of creation.
      g_main_loop_run(loop_);
      g_object_unref(server_);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    });
    // The predicate covers a notify that fires before this wait starts, as well as spurious
    // wake-ups.
    up.wait(lock, [this] { return ready_; });
  }
  // Quitting the loop lets the thread run its cleanup, and join waits for that before the members
  // are destroyed.
  ~SenderSite() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy taken under logLock_, because handle appends from the server thread while the
  // test reads from its own.
  std::vector<std::string> log() {
    std::lock_guard l(logLock_);
    return log_;
  }

 private:
  // Every request path is logged first, and every path, whatever it names, gets the same 200 image
  // answer.
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<SenderSite*>(data);
    {
      std::lock_guard l(self->logLock_);
      self->log_.push_back(path);
    }
    // A 1×1 red PNG.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xc9, 0xfe, 0x92,
        0xef, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    soup_server_message_set_status(msg, 200, nullptr);
    // SOUP_MEMORY_STATIC is right here because the array is a function-local static that outlives
    // any response.
    soup_server_message_set_response(msg, "image/png", SOUP_MEMORY_STATIC, reinterpret_cast<const char*>(png),
                                     sizeof png);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  // Guarded by the constructor's local mutex, not by logLock_.
  bool ready_ = false;
  // Guards log_ only; the handler and log() run on different threads.
  std::mutex logLock_;
  std::vector<std::string> log_;
};

// An empty key makes both tests skip, and every test-only endpoint below sends it as the apikey
// header.
std::string serviceKey() {
  return envText("TAMLO_BACKEND_SERVICE_KEY");
}

// Asks the backend, as the signed-in user, for the address of a task or list; any answer that is
// not a JSON string, including a failed parse, yields an empty string.
std::string mailAddressOf(const Account& a, const std::string& id) {
  const HttpAnswer r = standIn("POST", "/rest/v1/rpc/get_mail_address", nlohmann::json{{"p_id", id}}.dump(),
                               {{"Authorization", "Bearer " + a.token}});
  // Parsing with exceptions off turns a non-JSON body into a discarded value, which fails
  // is_string().
  const auto answer = nlohmann::json::parse(r.body, nullptr, false);
  return answer.is_string() ? answer.get<std::string>() : "";
}

// Lists the mails the backend has sent to one recipient; a body that is not a JSON array becomes
// an empty array, so callers can call size() and index without a type check.
nlohmann::json outbox(const std::string& to) {
  const HttpAnswer r = standIn("GET", "/_test/outbox?to=" + to, {}, {{"apikey", serviceKey()}});
  auto mails = nlohmann::json::parse(r.body, nullptr, false);
  return mails.is_array() ? mails : nlohmann::json::array();
}

// The reply as the sender's program writes it: HTML with a remote picture
// and a file.
std::string reply(const std::string& to, const std::string& picture) {
  // The text part is HTML only and the file part is base64, which is what the later checks on
  // quoting and saving depend on.
  return "From: Anna Berg <anna@example.org>\r\nTo: " + to +
         "\r\nSubject: Re: Offer\r\nMessage-ID: <reply-1@example.org>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<p>Thanks, here are our prices.</p><img src=\"" +
         picture +
         "\" width=\"40\" height=\"40\">\r\n"
         "--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
         "filename=\"Prices.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nJVBERi1wcmljZXM=\r\n--b1--\r\n";
}

// The message's base64 parts, decoded and joined.
std::string decodedParts(const std::string& mime) {
  // The marker is 37 characters long; a part's text runs from the end of the marker to the next
  // "\r\n--" boundary, or to the end of the message if none follows. A marker at offset 100 gives
  // a text that starts at 137.
  const std::string mark = "Content-Transfer-Encoding: base64\r\n\r\n";
  std::string out;
  // Searching again from at + 1 finds each later base64 part in turn, so all of them are decoded
  // and appended in order.
  for (size_t at = mime.find(mark); at != std::string::npos; at = mime.find(mark, at + 1)) {
    const size_t start = at + mark.size();
    const size_t end = mime.find("\r\n--", start);
    std::string text = mime.substr(start, end == std::string::npos ? std::string::npos : end - start);
    gsize size = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &size);
    out.append(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
  }
  return out;
}

// A missing file leaves the stream failed, nothing is copied and the result is empty, which the
// waits below treat as not yet written.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether the window shows the unread badge's yellow on the row of box.
bool yellowIn(X11Session& x, const std::string& window, const WidgetBox& box) {
  const std::string path = x.tempPath("badge.png");
  if (!x.screenshot(path, window)) return false;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!shot) return false;
  const guchar* px = gdk_pixbuf_read_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  bool found = false;
  for (int y = std::max(0, box.y - 20);
       y < std::min(gdk_pixbuf_get_height(shot), box.y + box.h + 20) && !found; ++y)
    for (int xx = 0; xx < gdk_pixbuf_get_width(shot); ++xx) {
      const guchar* p = px + y * stride + xx * n;
      // Red above 0xF0, green between 0xB8 and 0xD8 and blue between 0x30 and 0x60 pick out the
      // badge colour while rejecting white and pure red.
      if (p[0] > 0xF0 && p[1] > 0xB8 && p[1] < 0xD8 && p[2] > 0x30 && p[2] < 0x60) {
        found = true;
        break;
      }
    }
  g_object_unref(shot);
  return found;
}

TEST(MailE2e, AMailFromATaskItsReplyReadAnsweredSavedAndHandedToTheMailProgram) {
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty() || serviceKey().empty()) GTEST_SKIP() << "no stand-in";
  // Started before the app so its URL can go into the reply, and so its log covers the whole test.
  SenderSite site;
  const auto account = confirmedAccount("mail");
  ASSERT_TRUE(account);

  // The desktop's mail program: a stand-in that keeps what it was handed.
  const std::string bin = x.tempPath("bin");
  std::filesystem::create_directories(bin);
  const std::string handed = x.tempPath("handed.txt");
  {
    // The script appends each argument on its own line to handed and copies the first argument to
    // handed.eml, so the test can check both how many arguments came and what the file held.
    std::ofstream opener(bin + "/xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << handed << "'\ncp \"$1\" '" << handed << ".eml'\n";
  }
  // Without the execute bit the shell would not run the script found first on PATH.
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const std::string offer = x.tempPath("Offer.pdf");
  std::ofstream(offer) << "%PDF-offer-bytes";
  const std::string picture = x.tempPath("sketch.png");
  // A solid 48x32 picture; a non-zero exit from convert stops the test before the app starts.
  ASSERT_EQ(runCommand({"convert", "-size", "48x32", "xc:#3366cc", picture}).first, 0);
  const char* path = std::getenv("PATH");
  // bin goes first so the app's xdg-open call finds the script; if PATH is unset, a fixed system
  // path follows it.
  const EnvList env{{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")},
                    {"TAMLO_INBOUND_MAIL_DOMAIN", "in.tamlo.test"}};

  JourneyApp app(x, freshDataDir(x, "mail", "en", "dark"), "mail", env);
  ASSERT_TRUE(app.ok()) << app.errors();
  ASSERT_TRUE(app.signIn(*account)) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-list-title")) << app.errors();
  ASSERT_TRUE(app.addLine("Offer")) << app.errors();
  // The task's id exists only after it reaches the server, and its mail address is asked for by
  // that id.
  ASSERT_TRUE(waitFor([&] { return taskId(*account, "Offer").has_value(); }, 15000)) << "task not pushed";
  const std::string task = *taskId(*account, "Offer");
  ASSERT_TRUE(app.openTask("Offer")) << app.errors();
  // A new task shows the empty mail section; its presence also proves the section exists at all.
  ASSERT_TRUE(app.box("tamlo-mail-empty")) << "no mail section\n" << app.errors();

  // Write: the subject is the task's title; a file goes with it.
  ASSERT_TRUE(app.click("tamlo-mail-compose")) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-mail-to")) << app.errors();
  ASSERT_TRUE(app.type("tamlo-mail-to", "anna@example.org")) << app.errors();
  ASSERT_TRUE(app.type("tamlo-mail-body", "Please find our offer attached. ")) << app.errors();
  ASSERT_TRUE(app.click("tamlo-mail-add")) << app.errors();
  app.forget();
  ASSERT_TRUE(app.chooseFile(offer)) << "no file dialog\n" << app.errors();
  // The add button comes back once the upload has ended.
  ASSERT_TRUE(app.box("tamlo-mail-add", 15000)) << "the upload did not end\n" << app.errors();
  // A picture inside the text, from a file.
  ASSERT_TRUE(app.click("tamlo-toolbar-image")) << app.errors();
  ASSERT_TRUE(app.chooseFile(picture)) << "no picture dialog\n" << app.errors();
  app.shot("mail-1-compose.png");
  ASSERT_TRUE(app.click("tamlo-mail-send")) << app.errors();
  nlohmann::json sent;
  // The lambda stores each poll's result in sent, so the array that passed the check is the one
  // examined below.
  ASSERT_TRUE(waitFor([&] { return (sent = outbox("anna@example.org")).size() == 1; }, 15000))
      << app.errors();
  const std::string eml = sent[0].value("text", "");
  EXPECT_NE(eml.find("Content-Disposition: attachment;"), std::string::npos) << eml;
  EXPECT_NE(eml.find("JVBERi1vZmZlci1ieXRlcw=="), std::string::npos) << "the file's bytes";
  EXPECT_NE(eml.find("Content-Disposition: inline;"), std::string::npos) << "no inline picture\n" << eml;
  EXPECT_NE(eml.find("Content-ID: <"), std::string::npos) << eml;
  // The HTML part is base64 in the sent message, so the cid reference is visible only after
  // decoding.
  EXPECT_NE(decodedParts(eml).find("src=\"cid:"), std::string::npos) << "the text does not show the picture";
  // The page closes by itself; the task's section lists the sent mail.
  nlohmann::json rows;
  // Only the one sent mail exists for this account at this point; its id names the row the app
  // must show.
  ASSERT_TRUE(waitFor(
      [&] { return (rows = asUser(*account, "/rest/v1/task_mails?select=id,direction")).size() == 1; },
      10000));
  ASSERT_TRUE(app.settled("tamlo-mail-row-" + rows[0].value("id", ""))) << app.errors();

  // The reply arrives at the task's own address.
  const std::string address = mailAddressOf(*account, task);
  // The domain comes from TAMLO_INBOUND_MAIL_DOMAIN in env, so this ties the address to the value
  // the test set.
  ASSERT_NE(address.find("@in.tamlo.test"), std::string::npos) << address;
  const HttpAnswer delivered = standIn("POST", "/functions/v1/test-inbound-mail",
                                       nlohmann::json{{"eml", reply(address, site.url("/logo.png"))}}.dump(),
                                       {{"apikey", serviceKey()}});
  ASSERT_EQ(delivered.status, 200) << delivered.body;
  // at() throws if the answer has no mail_id, ending the test there.
  const std::string replyId = nlohmann::json::parse(delivered.body).at("mail_id");

  // A mail to the list's address becomes a new task; the pull that brings
  // it recounts the badges, and the task's row shows its reply unread.
  ASSERT_NE(address.find('+'), std::string::npos) << address;
  std::string listAddress = address;
  // Removes everything from '+' up to but not including '@', so a shape like a+b@d becomes a@d,
  // the list-level address.
  listAddress.erase(listAddress.find('+'), listAddress.find('@') - listAddress.find('+'));
  const std::string order = "From: Bo <bo@example.org>\r\nTo: " + listAddress +
                            "\r\nSubject: Order\r\nMessage-ID: <order-1@example.org>\r\n"
                            "Content-Type: text/plain\r\n\r\nTen more, please.\r\n";
  ASSERT_EQ(standIn("POST", "/functions/v1/test-inbound-mail", nlohmann::json{{"eml", order}}.dump(),
                    {{"apikey", serviceKey()}})
                .status,
            200);
  // Badges are read on the list page, so the task page must close first.
  ASSERT_TRUE(app.saveAndClose()) << app.errors();
  // Waiting for the Order row first makes sure a pull has run since the reply arrived, so the
  // Offer badge read next is already recounted.
  ASSERT_TRUE(app.box("tamlo-row-badge-Order", 15000)) << "the list's mail did not arrive\n" << app.errors();
  const auto badge = app.box("tamlo-row-badge-Offer", 15000);
  ASSERT_TRUE(badge) << "no badge on the row\n" << app.errors();
  // Screenshots are retried for up to ten seconds, since the colour may be drawn after the badge
  // widget exists.
  EXPECT_TRUE(waitFor([&] { return yellowIn(x, app.window(), *badge); }, 10000))
      << "no unread badge near " << badge->x << "," << badge->y;
  app.shot("mail-2-row-unread.png");

  // In the task's mail section, unread; opened, nothing is fetched remotely.
  ASSERT_TRUE(app.openTask("Offer")) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-mail-unread-count")) << app.errors();
  app.shot("mail-3-section.png");
  ASSERT_TRUE(app.click("tamlo-mail-row-" + replyId)) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-mail-show")) << app.errors();
  ASSERT_TRUE(app.box("tamlo-mail-attachment")) << app.errors();
  // Opening the mail must not contact the sender's site; any logged path fails this.
  EXPECT_TRUE(site.log().empty()) << "a remote load before Show";
  app.shot("mail-4-view-dark.png");
  ASSERT_TRUE(app.click("tamlo-mail-colours")) << app.errors();
  app.shot("mail-5-view-original.png");
  ASSERT_TRUE(app.click("tamlo-mail-show")) << app.errors();
  // Exactly one request, for the picture's path, must follow Show; a second load or a different
  // path fails the comparison.
  EXPECT_TRUE(waitFor([&] { return site.log() == std::vector<std::string>{"/logo.png"}; }, 10000))
      << "the picture did not load after Show";

  // Save the reply's file where the user says.
  // The dialog offers the file's own name; the user types where it goes.
  const std::string folder = x.tempPath("saved");
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(app.click("tamlo-mail-attachment-save")) << app.errors();
  ASSERT_TRUE(app.chooseFile(folder + "/Prices.pdf")) << "no save dialog\n" << app.errors();
  std::string savedBytes;
  EXPECT_TRUE(waitFor(
      [&] {
        // Reads every file in the folder on each poll, keeping the last one read, so the check
        // passes only when a file with exactly these bytes is there.
        for (const auto& f : std::filesystem::directory_iterator(folder)) savedBytes = readFile(f.path());
        return savedBytes == "%PDF-prices";
      },
      10000))
      << savedBytes << app.errors();

  // The thread as a message file, to the desktop's mail program.
  ASSERT_TRUE(app.click("tamlo-mail-open-client")) << app.errors();
  // The script writes handed only when the app runs it, so the file stays empty until then.
  ASSERT_TRUE(waitFor([&] { return !readFile(handed).empty(); }, 10000)) << app.errors();
  const std::string argument = readFile(handed);
  // The only newline being the last character means the script got exactly one argument.
  EXPECT_EQ(argument.find('\n'), argument.size() - 1) << "one argument: " << argument;
  EXPECT_NE(argument.find(".eml"), std::string::npos) << argument;
  EXPECT_NE(readFile(handed + ".eml").find("Subject: Re: Offer"), std::string::npos);

  // Answer it: the reply goes to the sender, quoting.
  ASSERT_TRUE(app.click("tamlo-mail-reply")) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-mail-send")) << app.errors();
  app.shot("mail-6-compose-reply.png");
  ASSERT_TRUE(app.click("tamlo-mail-send")) << app.errors();
  // The earlier sent mail counts too, so the answer makes two.
  ASSERT_TRUE(waitFor([&] { return outbox("anna@example.org").size() == 2; }, 15000)) << app.errors();
  EXPECT_EQ(outbox("anna@example.org")[1].value("subject", ""), "Re: Offer");
  // The reply came as HTML only; the answer quotes its text.
  const std::string quoted = outbox("anna@example.org")[1].value("text", "");
  // The reply had no plain-text part, so this quoted line must come from its HTML text.
  EXPECT_NE(decodedParts(quoted).find("> Thanks, here are our prices."), std::string::npos) << quoted;
  // Newest outgoing mail first, limited to one row, so this is the answer just sent.
  const auto answered =
      asUser(*account, "/rest/v1/task_mails?select=subject&direction=eq.out&order=sent_at.desc&limit=1");
  ASSERT_EQ(answered.size(), 1u) << answered.dump();
  EXPECT_EQ(answered[0].value("subject", ""), "Re: Offer");

  // The first sent mail has only its text: it opens showing it.
  ASSERT_TRUE(app.clickScrolled("tamlo-mail-row-" + rows[0].value("id", ""))) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-mail-web")) << "the sent mail shows no text\n" << app.errors();
  // The notice shown for an empty mail must be gone within a second.
  EXPECT_TRUE(app.gone("tamlo-mail-notice", 1000)) << "shown as empty";
  app.shot("mail-7-sent-text.png");
  ASSERT_TRUE(app.click("tamlo-mail-view-page-back")) << app.errors();

  // A mail with its logo as an inline part: the logo shows, nothing is fetched.
  const std::string logo = x.tempPath("logo.png");
  // 80x80 gives 6400 red pixels, comfortably above the 2000 that redShown asks for.
  ASSERT_EQ(runCommand({"convert", "-size", "80x80", "xc:#ff0000", logo}).first, 0);
  const std::string logoBytes = readFile(logo);
  // g_base64_encode allocates; the text is copied into withLogo before g_free below releases it.
  gchar* logo64 = g_base64_encode(reinterpret_cast<const guchar*>(logoBytes.data()), logoBytes.size());
  // multipart/related with a cid reference: the picture comes from the message itself, so the
  // sender's site is not involved.
  const std::string withLogo =
      "From: Anna Berg <anna@example.org>\r\nTo: " + address +
      "\r\nSubject: Our logo\r\nMessage-ID: <logo-1@example.org>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/related; boundary=\"r1\"\r\n\r\n"
      "--r1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p>Our logo:</p><img src=\"cid:logo@example.org\" width=\"80\" height=\"80\">\r\n"
      "--r1\r\nContent-Type: image/png\r\nContent-ID: <logo@example.org>\r\n"
      "Content-Disposition: inline; filename=\"logo.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      std::string(logo64) + "\r\n--r1--\r\n";
  g_free(logo64);
  const HttpAnswer logoMail = standIn("POST", "/functions/v1/test-inbound-mail",
                                      nlohmann::json{{"eml", withLogo}}.dump(), {{"apikey", serviceKey()}});
  ASSERT_EQ(logoMail.status, 200) << logoMail.body;
  const std::string logoId = nlohmann::json::parse(logoMail.body).at("mail_id");
  // Closing and reopening the task brings the newly delivered mail into its section.
  ASSERT_TRUE(app.saveAndClose()) << app.errors();
  ASSERT_TRUE(app.openTask("Offer")) << app.errors();
  ASSERT_TRUE(app.clickScrolled("tamlo-mail-row-" + logoId)) << app.errors();
  ASSERT_TRUE(app.settled("tamlo-mail-colours")) << app.errors();
  // Counts strongly red pixels in a screenshot of the whole window; the logo is the only large red
  // area the test puts there.
  auto redShown = [&] {
    const std::string shot = x.tempPath("logo-shot.png");
    if (!x.screenshot(shot, app.window())) return false;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    if (!image) return false;
    const guchar* px = gdk_pixbuf_read_pixels(image);
    const int stride = gdk_pixbuf_get_rowstride(image), n = gdk_pixbuf_get_n_channels(image);
    int red = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(image); ++y)
      for (int xx = 0; xx < gdk_pixbuf_get_width(image); ++xx) {
        const guchar* p = px + y * stride + xx * n;
        if (p[0] > 0xE0 && p[1] < 0x30 && p[2] < 0x30) ++red;
      }
    g_object_unref(image);
    // 2000 of the logo's 6400 pixels is enough to tell it apart from stray red while leaving room
    // for scaling and clipping.
    return red > 2000;
  };
  EXPECT_TRUE(waitFor(redShown, 15000)) << "the inline logo is not drawn\n" << app.errors();
  app.shot("mail-8-inline-logo.png");
  ASSERT_TRUE(app.click("tamlo-mail-view-page-back")) << app.errors();
  ASSERT_TRUE(app.saveAndClose()) << app.errors();

  // A list's own address: the mail becomes a task in that list, with the mail in its thread.
  ASSERT_TRUE(app.addLine("Shop", true)) << app.errors();
  ASSERT_TRUE(waitFor([&] { return taskId(*account, "Shop").has_value(); }, 15000)) << "list not pushed";
  // The address is asked for by the list's own id; an empty answer stops the test.
  const std::string shopAddress = mailAddressOf(*account, *taskId(*account, "Shop"));
  ASSERT_FALSE(shopAddress.empty());
  const std::string restock = "From: Bo <bo@example.org>\r\nTo: " + shopAddress +
                              "\r\nSubject: Restock\r\nMessage-ID: <restock-1@example.org>\r\n"
                              "Content-Type: text/plain\r\n\r\nTwenty crates.\r\n";
  const HttpAnswer restocked = standIn("POST", "/functions/v1/test-inbound-mail",
                                       nlohmann::json{{"eml", restock}}.dump(), {{"apikey", serviceKey()}});
  ASSERT_EQ(restocked.status, 200) << restocked.body;
  const std::string restockId = nlohmann::json::parse(restocked.body).at("mail_id");
  ASSERT_TRUE(app.openList("Shop")) << app.errors();
  ASSERT_TRUE(app.box("tamlo-row-badge-Restock", 15000)) << "no task in the list\n" << app.errors();
  // Exactly one task with this text must exist, and its parent must be the list that owns the
  // address.
  const auto restockTask = asUser(*account, "/rest/v1/todos?select=parent_id&text=eq.Restock");
  ASSERT_EQ(restockTask.size(), 1u) << restockTask.dump();
  EXPECT_EQ(restockTask[0].value("parent_id", ""), *taskId(*account, "Shop"));
  ASSERT_TRUE(app.openTask("Restock")) << app.errors();
  // The mail id from delivery must show as a row inside the new task.
  ASSERT_TRUE(app.box("tamlo-mail-row-" + restockId, 15000)) << "the mail is not in the task's thread\n"
                                                             << app.errors();
  app.shot("mail-9-list-mail-task.png");
}

// Typed while the network refuses, killed a second later: the restarted
// app's compose page holds the body, and Send mails exactly that, once.
TEST(MailE2e, ADraftTypedOfflineSurvivesAKillAndIsSentOnce) {
  using tamlo::server::testing::UseServer;
  X11Session x;
  if (!x.available()) GTEST_SKIP() << "no X display";
  if (envText("TAMLO_BACKEND_URL").empty() || serviceKey().empty()) GTEST_SKIP() << "no stand-in";
  // A keyring of the test's own, in a temp folder; its env goes to both app runs below.
  PrivateKeyring keyring(x.tempPath("mail-kill-keyring"));
  if (!keyring.available()) GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
  FaultProxy proxy;
  const auto account = confirmedAccount("mail-kill");
  ASSERT_TRUE(account);
  // The first 8 characters of the user id make the recipient distinct per account, so outbox(to)
  // counts only this test's mails.
  const std::string to = "kill-" + account->userId.substr(0, 8) + "@example.org";
  const std::string body = "Typed while away " + account->userId.substr(0, 8);
  const std::string dir = freshDataDir(x, "mail-kill");
  EnvList env = keyring.env();
  env.emplace_back("TAMLO_INBOUND_MAIL_DOMAIN", "in.tamlo.test");
  // Held to the end of the test with the proxy's URL, so the proxy's modes below can cut off and
  // restore the network.
  const UseServer use(proxy.url());
  // An optional so the app can be replaced in place by a second run with the same data folder.
  std::optional<JourneyApp> app;
  app.emplace(x, dir, "mail-kill-1", env);
  ASSERT_TRUE(app->ok()) << app->errors();
  ASSERT_TRUE(app->signIn(*account)) << app->errors();
  ASSERT_TRUE(app->settled("tamlo-list-title")) << app->errors();
  ASSERT_TRUE(app->addLine("Quote")) << app->errors();
  ASSERT_TRUE(waitFor([&] { return taskId(*account, "Quote").has_value(); }, 15000)) << "task not pushed";
  ASSERT_TRUE(app->openTask("Quote")) << app->errors();
  ASSERT_TRUE(app->click("tamlo-mail-compose")) << app->errors();
  ASSERT_TRUE(app->settled("tamlo-mail-to")) << app->errors();

  // Refusal starts only after the compose page is open, so the address and body are typed while
  // the network refuses.
  proxy.setMode(FaultProxy::Mode::refuse);
  ASSERT_TRUE(app->type("tamlo-mail-to", to)) << app->errors();
  ASSERT_TRUE(app->type("tamlo-mail-body", body)) << app->errors();
  // The kill comes a second after the last key, as a crash would.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  app->killNine();

  // emplace destroys the killed run's object first; the new run reads dir, the same folder the
  // first run wrote to.
  app.emplace(x, dir, "mail-kill-2", env);
  ASSERT_TRUE(app->ok()) << app->errors();
  // The network comes back only after the new run has started, so startup itself happens while the
  // proxy refuses.
  proxy.setMode(FaultProxy::Mode::pass);
  ASSERT_TRUE(app->settled("tamlo-list-title")) << app->errors();
  ASSERT_TRUE(app->openTask("Quote")) << app->errors();
  ASSERT_TRUE(app->click("tamlo-mail-compose")) << app->errors();
  ASSERT_TRUE(app->settled("tamlo-mail-body")) << app->errors();
  app->shot("mail-10-draft-after-kill.png");
  ASSERT_TRUE(app->click("tamlo-mail-send")) << app->errors();
  nlohmann::json sent;
  // The longer wait allows for the restarted app reconnecting before the send.
  ASSERT_TRUE(waitFor([&] { return (sent = outbox(to)).size() == 1; }, 30000)) << app->errors();
  EXPECT_NE(decodedParts(sent[0].value("text", "")).find(body), std::string::npos)
      << "the mailed body is not the typed one\n"
      << sent[0].value("text", "");
  // One stored mail row means the send has completed on the server side; the outbox is then
  // counted again to catch a second delivery.
  ASSERT_TRUE(waitFor([&] { return asUser(*account, "/rest/v1/task_mails?select=id").size() == 1; }, 10000));
  EXPECT_EQ(outbox(to).size(), 1u) << "mailed more than once";
}

}  // namespace
