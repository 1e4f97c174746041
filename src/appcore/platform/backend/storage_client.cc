/*
 * Builds the storage API's requests, sends them through sendBackend with the client's session,
 * endpoint and access token, and turns the answers into results or a StorageError. objectAddress
 * refuses "." and ".." segments and encodes the bucket and each path segment. Every answer is read
 * through parseShallow and text, so a missing field reads as "" instead of throwing. Any status
 * outside 200–299 becomes a StorageError before the body is read for a result.
 */
#include "platform/backend/storage_client.h"

#include <nlohmann/json.hpp>

#include "platform/backend/backend_request.h"
#include "platform/backend/rest_query.h"

namespace tamlo::platform::backend {
namespace {

// Storage answers are small and flat.
nlohmann::json parseShallow(const std::string& body) {
  return parseAnswerJson(body, 8);
}

// Answers "" when j is not an object, lacks the key or holds a non-string there; callers treat ""
// as absent.
std::string text(const nlohmann::json& j, const char* key) {
  const auto it = j.is_object() ? j.find(key) : j.end();
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "/storage/v1/object/<prefix><bucket>/<path>". A "." or ".." segment cannot
// travel in an address (URL normalisation would name another object).
std::string objectAddress(std::string_view prefix, std::string_view bucket, std::string_view path) {
  // Walks every segment, empty ones included, because the loop runs while start <= size: "a//b/"
  // yields "a", "", "b" and "".
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    // Refused locally with 400 InvalidKey, so such a path is never sent.
    if (segment == "." || segment == "..") throw StorageError(400, "InvalidKey", "Invalid object name");
    start = end + 1;
  }
  return "/storage/v1/object/" + std::string(prefix) + percentEncode(bucket) + "/" + encodeObjectPath(path);
}

void throwUnlessOk(const HttpResponse& response) {
  if (response.status < 200 || response.status >= 300) {
    // The body's "error" and "message" go into the error when it has them.
    throw StorageError::fromResponse(static_cast<int>(response.status), response.reason, response.body);
  }
}

}  // namespace

StorageError StorageError::fromResponse(int status, const std::string& reason, const std::string& body) {
  const nlohmann::json j = parseShallow(body);
  const std::string message = text(j, "message");
  // A body without a string "message" (empty or unparsable) falls back to the HTTP reason phrase;
  // a missing "error" leaves the code empty.
  return StorageError(status, text(j, "error"), message.empty() ? reason : message);
}

std::string encodeObjectPath(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Slashes are put back between segments, not encoded, so "a//b" keeps both of its slashes.
    if (start > 0) out += '/';
    out += percentEncode(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Trailing slashes are dropped from the base first, so a base ending in "//" gives the same
// address as one with none.
std::string storagePublicUrl(std::string_view baseUrl, std::string_view bucket, std::string_view path) {
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.remove_suffix(1);
  return std::string(baseUrl) + "/storage/v1/object/public/" + percentEncode(bucket) + "/" +
         encodeObjectPath(path);
}

// A given session gets a reference of its own; otherwise a new one is made. Either way the
// destructor drops one reference.
StorageClient::StorageClient(BackendEndpoint endpoint, SoupSession* session)
    : endpoint_(std::move(endpoint)),
      session_(session ? SOUP_SESSION(g_object_ref(session)) : newBackendSession()) {}

StorageClient::~StorageClient() {
  g_object_unref(session_);
}

std::string StorageClient::publicUrl(std::string_view bucket, std::string_view path) const {
  return storagePublicUrl(endpoint_.url, bucket, path);
}

Task<std::string> StorageClient::upload(std::string bucket, std::string path, std::string bytes,
                                        std::string contentType, bool upsert, std::string cacheControl,
                                        GCancellable* cancellable) {
  BackendRequest request{
      "POST", objectAddress("", bucket, path), std::move(bytes), std::move(contentType), {}};
  request.headers.emplace_back("Cache-Control", "max-age=" + cacheControl);
  request.headers.emplace_back("x-upsert", upsert ? "true" : "false");
  const HttpResponse response =
      co_await sendBackend(session_, endpoint_, accessToken_, std::move(request), cancellable);
  throwUnlessOk(response);
  const std::string key = text(parseShallow(response.body), "Key");
  // Without a "Key" string in the answer, the result is rebuilt from the request: bucket "docs"
  // and path "u/t/f" give "docs/u/t/f".
  co_return key.empty() ? bucket + "/" + path : key;
}

Task<std::string> StorageClient::download(std::string bucket, std::string path, GCancellable* cancellable) {
  BackendRequest request{"GET", objectAddress("", bucket, path), std::nullopt, {}, {}};
  HttpResponse response =
      co_await sendBackend(session_, endpoint_, accessToken_, std::move(request), cancellable);
  throwUnlessOk(response);
  co_return std::move(response.body);
}

Task<std::vector<std::string>> StorageClient::remove(std::string bucket, std::vector<std::string> paths,
                                                     GCancellable* cancellable) {
  std::vector<std::string> removed;
  // No paths means no request and an empty result.
  if (paths.empty()) co_return removed;
  std::string body;
  try {
    body = nlohmann::json({{"prefixes", paths}}).dump();
  } catch (const nlohmann::json::exception&) {
    // dump throws on a string that is not valid UTF-8, which is reported as a refused name before
    // anything is sent.
    throw StorageError(400, "InvalidKey", "object names must be UTF-8");
  }
  BackendRequest request{
      "DELETE", "/storage/v1/object/" + percentEncode(bucket), std::move(body), "application/json", {}};
  const HttpResponse response =
      co_await sendBackend(session_, endpoint_, accessToken_, std::move(request), cancellable);
  throwUnlessOk(response);
  const nlohmann::json answer = parseShallow(response.body);
  // A 2xx answer that is not a JSON array still fails, with the "client" code and the answer's
  // status.
  if (!answer.is_array())
    throw StorageError(static_cast<int>(response.status), "client", "answer is not a list");
  for (const auto& object : answer) {
    if (std::string name = text(object, "name"); !name.empty()) removed.push_back(std::move(name));
  }
  co_return removed;
}

Task<std::string> StorageClient::createSignedUrl(std::string bucket, std::string path,
                                                 std::int64_t expiresInSeconds, GCancellable* cancellable) {
  const nlohmann::json body = {{"expiresIn", expiresInSeconds}};
  BackendRequest request{"POST", objectAddress("sign/", bucket, path), body.dump(), "application/json", {}};
  const HttpResponse response =
      co_await sendBackend(session_, endpoint_, accessToken_, std::move(request), cancellable);
  throwUnlessOk(response);
  const std::string signedPath = text(parseShallow(response.body), "signedURL");
  // signedURL must be a path starting with "/", because it is appended after "/storage/v1": "/x"
  // becomes "<url>/storage/v1/x".
  if (signedPath.empty() || signedPath.front() != '/') {
    throw StorageError(static_cast<int>(response.status), "client", "answer holds no signed address");
  }
  co_return endpoint_.url + "/storage/v1" + signedPath;
}

}  // namespace tamlo::platform::backend
