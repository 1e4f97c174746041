// A tiny HTTP server on 127.0.0.1 (ephemeral port, default main context) for
// clients whose point is the wire shape: it keeps every request it got and
// answers each with what the test's handler says, so a test can play a
// hosted service's answers without the stand-in.
#pragma once

#include <libsoup/soup.h>

#include <cctype>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tamlo::testing {

// Each incoming request is copied into a Request and stored in requests() before the handler sees
// it, so a handler that reads requests() already finds the current one counted.
class LocalHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string query;                           // as sent, still percent-encoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // A missing header and an empty one both give "", so a test cannot tell them apart here.
    std::string header(const std::string& lowerName) const {
      const auto it = headers.find(lowerName);
      return it == headers.end() ? std::string() : it->second;
    }
  };
  struct Reply {
    // By default a reply is an empty 200 with content type application/json.
    unsigned status = 200;
    std::string body{};
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};
    // Never answered while the server lives.
    bool park = false;
  };
  using Handler = std::function<Reply(const Request&)>;

  // Binds IPv4 loopback on port 0, so the system picks a free port. The handler is added with no
  // path, so it receives every path.
  explicit LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &LocalHttpServer::handle, this, nullptr);
    GError* err = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &err);
    g_object_unref(address);
    g_object_unref(loopback);
    // On a failed listen, the server is released before throwing, and the exception carries GLib's
    // message.
    if (err) {
      const std::string why = err->message;
      g_error_free(err);
      g_object_unref(server_);
      throw std::runtime_error(why);
    }
    GSList* uris = soup_server_get_uris(server_);
    char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    base_ = text;
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
  }
  // Parked messages are resumed before the server's reference is dropped.
  ~LocalHttpServer() {
    for (auto* m : parked_) soup_server_message_unpause(m);
    g_object_unref(server_);
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // "http://127.0.0.1:<port>", no slash at the end.
  const std::string& base() const { return base_; }
  std::string url(const std::string& path) const { return base_ + path; }
  const std::vector<Request>& requests() const { return requests_; }
  // How many requests the handler asked to park; only the destructor resumes them.
  int parkedCount() const { return static_cast<int>(parked_.size()); }

 private:
  // Static so it can serve as the libsoup callback; data is the this pointer passed at
  // registration.
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<LocalHttpServer*>(data);
    Request request;
    request.method = soup_server_message_get_method(msg);
    request.path = path;
    const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
    request.query = query ? query : "";
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, soup_server_message_get_request_headers(msg));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string lower = name;
      // The cast to unsigned char keeps std::tolower defined for bytes above 127.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // When a name repeats, the later value overwrites the earlier one in the map.
      request.headers[lower] = value;
    }
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    // A request without a body leaves data null, and body stays empty.
    if (body->data) request.body.assign(body->data, static_cast<std::size_t>(body->length));
    self->requests_.push_back(request);
    const Reply reply = self->handler_(request);
    // Pausing holds the connection open with no status or body set. The message is kept so the
    // destructor can resume it.
    if (reply.park) {
      soup_server_message_pause(msg);
      self->parked_.push_back(msg);
      return;
    }
    // Extra headers go in before set_response, which supplies the content type and copies the
    // body.
    for (const auto& [k, v] : reply.headers)
      soup_message_headers_append(soup_server_message_get_response_headers(msg), k.c_str(), v.c_str());
    soup_server_message_set_response(msg, reply.contentType.c_str(), SOUP_MEMORY_COPY, reply.body.data(),
                                     reply.body.size());
    soup_server_message_set_status(msg, reply.status, nullptr);
  }

  Handler handler_;
  SoupServer* server_ = nullptr;
  std::string base_;
  std::vector<Request> requests_;
  std::vector<SoupServerMessage*> parked_;
};

}  // namespace tamlo::testing
