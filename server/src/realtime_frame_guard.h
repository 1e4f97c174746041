// What a realtime client may keep the server holding of a message it has not
// finished. libsoup caps each websocket frame but joins the fragments of one
// message without limit, so the client's bytes are read here first, frame by
// frame, before libsoup sees them: a message past `messageCap`, or the
// unfinished messages of one address past their shared cap, end the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tamlo::server::realtime {

// One message from a client, however many frames carry it: libsoup's own
// cap on a single frame.
constexpr std::size_t kMessageBytes = 128u * 1024u;
// The unfinished messages of one address together.
constexpr std::size_t kUnfinishedBytesPerAddress = 1024u * 1024u;

// The bytes of unfinished messages per client address.
class AddressBudget {
 public:
  explicit AddressBudget(std::size_t perAddress) : perAddress_(perAddress) {}
  // Moves an address's share from `from` to `to` bytes; false (and nothing
  // moved) when `to` would pass the address's cap.
  bool move(const std::string& address, std::size_t from, std::size_t to);

 private:
  std::size_t perAddress_;
  std::map<std::string, std::size_t> used_;
};

class FrameGuard {
 public:
  // The first `skip` bytes (the HTTP request head) are not websocket frames.
  FrameGuard(std::shared_ptr<AddressBudget> budget, std::string address, std::size_t messageCap,
             std::size_t skip);
  ~FrameGuard();
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;

  // Reads the next bytes from the client; false from the first byte that
  // passes a cap on (the socket must end).
  bool accept(const char* data, std::size_t size);

 private:
  bool headerDone();

  std::shared_ptr<AddressBudget> budget_;
  std::string address_;
  std::size_t messageCap_;
  std::size_t skip_;
  unsigned char header_[14] = {};
  std::size_t headerHave_ = 0;
  std::uint64_t payloadLeft_ = 0;
  std::size_t message_ = 0;  // of the unfinished message so far
  bool failed_ = false;
};

}  // namespace tamlo::server::realtime
