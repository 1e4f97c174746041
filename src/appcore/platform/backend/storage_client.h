// The storage API client (/storage/v1) on libsoup and Task<T>: objects in
// buckets, addressed by their path ("<user id>/<task id>/<file>"). Bytes
// travel as std::string. Refusals throw StorageError (status, the protocol's
// error code, message); transport failures GioError, cancellation
// CancelledError.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend/backend_endpoint.h"
#include "platform/backend/rest_error.h"
#include "platform/task.h"

namespace tamlo::platform::backend {

class StorageError : public RestError {
 public:
  using RestError::RestError;
  // From an answer's status and its {"statusCode", "error", "message"} body.
  static StorageError fromResponse(int status, const std::string& reason, const std::string& body);
};

// An object path in an address: each segment percent-encoded, the slashes kept.
std::string encodeObjectPath(std::string_view path);
// The public address of an object: <base>/storage/v1/object/public/<bucket>/<path>.
std::string storagePublicUrl(std::string_view baseUrl, std::string_view bucket, std::string_view path);

class StorageClient {
 public:
  explicit StorageClient(BackendEndpoint endpoint, SoupSession* session = nullptr);
  ~StorageClient();
  StorageClient(const StorageClient&) = delete;
  StorageClient& operator=(const StorageClient&) = delete;

  // The signed-in user's access token; empty = anonymous (the anon key).
  void setAccessToken(std::string token) { accessToken_ = std::move(token); }
  const BackendEndpoint& endpoint() const { return endpoint_; }

  // Stores bytes at path; an existing object is refused (409) unless upsert.
  // cacheControl is the max-age in seconds as text. Answers "<bucket>/<path>".
  Task<std::string> upload(std::string bucket, std::string path, std::string bytes,
                           std::string contentType = "application/octet-stream", bool upsert = false,
                           std::string cacheControl = "3600", GCancellable* cancellable = nullptr);
  // The object's bytes, for a caller who may read it.
  Task<std::string> download(std::string bucket, std::string path, GCancellable* cancellable = nullptr);
  // Removes the named objects the caller may remove; answers the names
  // removed. Others are left alone without an error.
  Task<std::vector<std::string>> remove(std::string bucket, std::vector<std::string> paths,
                                        GCancellable* cancellable = nullptr);
  // An address that reads the object without a session until it expires.
  Task<std::string> createSignedUrl(std::string bucket, std::string path, std::int64_t expiresInSeconds,
                                    GCancellable* cancellable = nullptr);
  // Built locally; it reads only objects the backend serves publicly.
  std::string publicUrl(std::string_view bucket, std::string_view path) const;

 private:
  BackendEndpoint endpoint_;
  SoupSession* session_;
  std::string accessToken_;
};

}  // namespace tamlo::platform::backend
