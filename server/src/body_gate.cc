/*
 * Screens every request that has a body as soon as its headers arrive, checking in order that the
 * path belongs to a known API (or to /_test/ when test hooks are on), that the apikey header
 * matches the anon or the service key, and that the body fits its limit. A Content-Length body is
 * measured at once. A chunked body is counted chunk by chunk in onChunk, with the running total
 * kept on the message object. A refusal takes the connection away from libsoup and writes a raw
 * reply in the error shape of the API the path names.
 */
#include "body_gate.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "early_answer.h"
#include "request_context.h"
#include "storage_service.h"

namespace tamlo::server {
namespace {

// Which API a path belongs to; it only selects the shape of a refusal.
enum class Api { Rest, Auth, Storage, Functions, Other };

// A text shorter than the prefix fails at its terminating NUL, so no read goes past it.
bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

Api apiOf(const char* path) {
  if (startsWith(path, "/rest/v1/")) return Api::Rest;
  if (startsWith(path, "/auth/v1/")) return Api::Auth;
  if (startsWith(path, "/storage/v1/")) return Api::Storage;
  if (startsWith(path, "/functions/v1/")) return Api::Functions;
  return Api::Other;
}

// Refusals in the error shape of the API the request was sent to.
std::string refusal(Api api, int status, const std::string& message) {
  // check sends 404 only for Api::Other, which takes the default branch, so the non-401 wording of
  // Auth and Storage is only ever used for 413.
  switch (api) {
    case Api::Auth:
      return errorText({{"code", status},
                        {"error_code", status == 401 ? "no_api_key" : "request_too_large"},
                        {"msg", message}});
    case Api::Storage:
      return errorText({{"statusCode", std::to_string(status)},
                        {"error", status == 401 ? "Unauthorized" : "Payload too large"},
                        {"message", message}});
    case Api::Functions:
      return errorText({{"error", message}});
    default:
      // Rest and Other share the PostgREST-style codes, so an unknown route gets PGRST404.
      return restErrorText(status == 401 ? "PGRST301" : status == 404 ? "PGRST404" : "PGRST413", message);
  }
}

// Stealing the connection stops libsoup from reading the rest of the body. If it yields no stream
// there is nothing to answer on. The reference that stealing returned is dropped here.
void refuse(SoupServerMessage* msg, int status, const std::string& body) {
  GIOStream* stream = soup_server_message_steal_connection(msg);
  if (stream == nullptr) return;
  answerAndClose(stream, rawReply(status, body));
  g_object_unref(stream);
}

// Only chunked bodies and Content-Length above zero count, so requests without a body skip every
// check below.
bool hasBody(SoupMessageHeaders* headers) {
  const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
  return encoding == SOUP_ENCODING_CHUNKED ||
         (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(headers) > 0);
}

// Key of the byte count stored on the message object, packed into the pointer value.
constexpr const char* kCounted = "tamlo-body-bytes";

}  // namespace

bool isUpload(SoupServerMessage* msg) {
  const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
  return std::strcmp(soup_server_message_get_method(msg), "POST") == 0 && path != nullptr &&
         startsWith(path, "/storage/v1/object/");
}

std::size_t BodyGate::limitOf(SoupServerMessage* msg) const {
  return isUpload(msg) ? config_.maxUploadBytes : config_.maxBodyBytes;
}

void BodyGate::check(SoupServerMessage* msg) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  if (!hasBody(headers)) return;
  const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
  const Api api = apiOf(path != nullptr ? path : "");
  const bool testHook = config_.testHooks && path != nullptr && startsWith(path, "/_test/");
  if (api == Api::Other && !testHook) {
    refuse(msg, 404, refusal(api, 404, "no such endpoint"));
    return;
  }
  // Every route that takes a body needs a key; which role it may act as is
  // decided later, with the token.
  const char* apikey = requestHeader(msg, "apikey");
  // Both keys are compared, so either one lets the request in at this stage.
  if (!sameSecret(anonKey_, apikey) && !sameSecret(serviceKey_, apikey)) {
    refuse(msg, 401, refusal(api, 401, "Invalid API key"));
    return;
  }
  // A chunked body has no size yet, so it is counted as its chunks arrive.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED) {
    g_signal_connect(msg, "got-chunk", G_CALLBACK(&BodyGate::onChunk), this);
  } else if (static_cast<std::size_t>(soup_message_headers_get_content_length(headers)) > limitOf(msg)) {
    refuse(msg, 413,
           isUpload(msg) ? StorageService::tooLargeBody() : refusal(api, 413, "request body too large"));
  }
}

// Adds each chunk to the stored total. With a limit of 1024 and chunks of 600 and 500, the total
// of 1100 is refused at the second chunk.
void BodyGate::onChunk(SoupServerMessage* msg, GBytes* chunk, gpointer data) {
  auto* gate = static_cast<BodyGate*>(data);
  const gsize total = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(msg), kCounted)) + g_bytes_get_size(chunk);
  g_object_set_data(G_OBJECT(msg), kCounted, GSIZE_TO_POINTER(total));
  if (total <= gate->limitOf(msg)) return;
  // Disconnecting first keeps any later chunk from triggering a second refusal on the same
  // message.
  g_signal_handlers_disconnect_by_func(msg, reinterpret_cast<gpointer>(&BodyGate::onChunk), data);
  const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
  refuse(
      msg, 413,
      isUpload(msg) ? StorageService::tooLargeBody() : refusal(apiOf(path), 413, "request body too large"));
}

}  // namespace tamlo::server
