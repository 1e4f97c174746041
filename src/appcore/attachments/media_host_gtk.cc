/*
 * Wires the detail page's media bundle to the app's REST and storage clients: the attachment
 * service over a REST backend, badge updates forwarded to the badge service, the file picker, a
 * private folder for opened copies and a picture fetcher for the rich text. Members are built in
 * declaration order, so backend_ gets storage before service_ gets backend_. The libsoup session
 * made here is released in the destructor.
 */
#include "attachments/media_host_gtk.h"

#include <gio/gio.h>
#include <glibmm.h>

#include <memory>
#include <stdexcept>

#include "platform/backend/storage_client.h"
#include "platform/http.h"
#include "platform/log.h"

namespace tamlo::attachments {

namespace {

void openWithDefaultApp(const std::string& path) {
  GError* error = nullptr;
  // A file address, never a command line: the name cannot turn into arguments.
  const std::string uri = Glib::filename_to_uri(path);
  // Launching the default handler of a file address; the glib error text becomes the exception
  // message that callers of openFile receive.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    const std::string message = error ? error->message : "no application";
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
}

}  // namespace

MediaHost::MediaHost(platform::backend::RestClient& rest, platform::backend::StorageClient& storage,
                     TaskBadgeService& badges, TamloRegistry* registry,
                     std::function<std::optional<std::string>()> userId, std::string dataDir)
    : storage_(storage),
      backend_(rest, storage),
      service_(backend_),
      picker_(registry),
      badges_(badges),
      session_(soup_session_new()) {
  auto images = std::make_shared<richtext::ImageServices>();
  // Pictures named by a local path are read only from this installation's own folder.
  images->policy.localRoots = {dataDir};
  // These callbacks capture this, so the image services and media_ must not be used once the host
  // is gone.
  images->fetch = [this](std::string url) { return fetchPicture(std::move(url)); };
  media_.service = &service_;
  media_.badges.setCount = [this](int64_t count, const std::string& taskId) {
    badges_.setAttachmentCount(count, taskId);
  };
  media_.badges.applyDelta = [this](int64_t change, const std::string& taskId) {
    badges_.applyLocalAttachmentDelta(change, taskId);
  };
  media_.picker = &picker_;
  media_.userId = std::move(userId);
  media_.images = std::move(images);
  // Without a private folder media_.temp stays null, which turns off only the feature that needs
  // it instead of failing the whole host.
  try {
    temp_ = std::make_unique<PrivateTempDir>();
    media_.temp = temp_.get();
  } catch (const std::exception& e) {
    log::line("attach", std::string("no private folder for opened files: ") + e.what());
  }
  media_.openFile = openWithDefaultApp;
}

MediaHost::~MediaHost() {
  g_object_unref(session_);
}

platform::Task<std::string> MediaHost::fetchPicture(std::string url) {
  // Pictures in our own bucket go through the session, so that the owner
  // sees them even where the backend does not serve them publicly.
  const std::string ownPrefix = storage_.publicUrl(kBucket, "");
  if (url.rfind(ownPrefix, 0) == 0) {
    char* path = g_uri_unescape_string(url.c_str() + ownPrefix.size(), nullptr);
    const std::string name = path ? path : "";
    g_free(path);
    co_return co_await storage_.download(kBucket, name);
  }
  // The deleter unrefs the message on every exit, including the throws below.
  std::shared_ptr<SoupMessage> message(soup_message_new("GET", url.c_str()), [](SoupMessage* m) {
    if (m) g_object_unref(m);
  });
  if (!message) throw std::runtime_error("not an address");
  auto answer = co_await platform::sendHttp(session_, message.get());
  if (answer.status != 200) throw std::runtime_error("status " + std::to_string(answer.status));
  co_return std::move(answer.body);
}

}  // namespace tamlo::attachments
