/*
 * Follows a client's websocket byte stream before libsoup parses it: accept() skips the HTTP
 * request head, then reads frame headers byte by byte and passes over payload bytes without
 * storing them. headerDone() judges each frame from its header alone, adding a data frame's
 * payload length to the unfinished message and moving that size within the AddressBudget shared by
 * every guard of one address. A final frame releases the held size, and the destructor releases
 * whatever an unfinished message still holds.
 */
#include "realtime_frame_guard.h"

#include <algorithm>

namespace tamlo::server::realtime {

namespace {

// Websocket header bits: the FIN flag, the opcode nibble, the opcode bit that marks control
// frames, and the continuation opcode.
constexpr unsigned kFin = 0x80;
constexpr unsigned kOpcode = 0x0f;
constexpr unsigned kControl = 0x08;
constexpr unsigned kContinuation = 0x0;

// How long a client frame's header is, once its first two bytes are known.
std::size_t headerLength(const unsigned char* header) {
  // A 7-bit length of 126 or 127 means a 2- or 8-byte extended length follows, and a set mask bit
  // adds 4 key bytes: 0x81 0xFE gives 2 + 4 + 2 = 8 bytes.
  const unsigned length = header[1] & 0x7f;
  const std::size_t mask = (header[1] & 0x80) != 0 ? 4 : 0;
  return 2 + mask + (length == 126 ? 2 : length == 127 ? 8 : 0);
}

std::uint64_t payloadLength(const unsigned char* header) {
  const unsigned length = header[1] & 0x7f;
  if (length < 126) return length;
  const std::size_t bytes = length == 126 ? 2 : 8;
  std::uint64_t out = 0;
  // Extended lengths are big-endian.
  for (std::size_t i = 0; i < bytes; ++i) out = (out << 8) | header[2 + i];
  return out;
}

}  // namespace

// Example with a 1 MiB cap: the address uses 900 KiB, 100 KiB of it this guard's (`from`); moving
// to 300 KiB gives 800 + 300 > 1024 KiB, refused. Shrinking is never refused, and an address at
// zero leaves the map.
bool AddressBudget::move(const std::string& address, std::size_t from, std::size_t to) {
  std::size_t& used = used_[address];
  const std::size_t others = used - std::min(used, from);
  if (to > from && others + to > perAddress_) return false;
  used = others + to;
  if (used == 0) used_.erase(address);
  return true;
}

FrameGuard::FrameGuard(std::shared_ptr<AddressBudget> budget, std::string address, std::size_t messageCap,
                       std::size_t skip)
    : budget_(std::move(budget)), address_(std::move(address)), messageCap_(messageCap), skip_(skip) {}

FrameGuard::~FrameGuard() {
  budget_->move(address_, message_, 0);
}

// Once failed, every later call returns false at once.
bool FrameGuard::accept(const char* data, std::size_t size) {
  std::size_t at = std::min(size, skip_);
  skip_ -= at;
  while (!failed_ && at < size) {
    if (payloadLeft_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, size - at));
      payloadLeft_ -= n;
      at += n;
      continue;
    }
    // header_ fits the longest header: 2 + 8 + 4 = 14 bytes.
    header_[headerHave_++] = static_cast<unsigned char>(data[at++]);
    // The full header length is only known once the second byte arrives.
    if (headerHave_ >= 2 && headerHave_ == headerLength(header_)) failed_ = !headerDone();
  }
  return !failed_;
}

// Judges a frame from its header: its payload joins the unfinished message.
bool FrameGuard::headerDone() {
  headerHave_ = 0;
  payloadLeft_ = payloadLength(header_);
  const unsigned opcode = header_[0] & kOpcode;
  if ((opcode & kControl) != 0) return payloadLeft_ <= 125;  // never part of a message
  const std::size_t before = opcode == kContinuation ? message_ : 0;
  if (payloadLeft_ > messageCap_ - std::min(messageCap_, before)) return false;
  const std::size_t total = before + static_cast<std::size_t>(payloadLeft_);
  const std::size_t kept = (header_[0] & kFin) != 0 ? 0 : total;
  // A finished message is handed on whole; only an unfinished one stays held.
  if (!budget_->move(address_, message_, kept)) return false;
  message_ = kept;
  return true;
}

}  // namespace tamlo::server::realtime
