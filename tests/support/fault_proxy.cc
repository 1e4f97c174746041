/*
 * Runs a TCP proxy on a loopback port in front of the backend, on a thread of its own, and breaks
 * connections on command. The constructor parses the upstream address, binds the listener and
 * starts run(). setMode() passes a new mode to that thread through wanted_ and a ticket, then
 * blocks until run() has applied it, so links are handled only on the proxy thread until the
 * destructor joins it. Each accepted client becomes a Link with one buffer per direction, which
 * serve() fills and drains on poll events. hang reads but forwards nothing, drop kills a link at
 * the first upstream reply, and refuse closes the listener.
 */
#include "support/fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace tamlo::testing {

// Each buffer holds bytes read from one end and not yet written to the other. The eof flags mark a
// read side that has ended, and the shut flags mark a write side already shut down.
struct FaultProxy::Link {
  int client = -1;
  int upstream = -1;
  std::string toUpstream, toClient;
  bool clientEof = false, upstreamEof = false;
  bool upstreamShut = false, clientShut = false;
  bool dead = false;
  bool graceful = false;  // both ends closed in order: no reset, the last bytes still go out
};

namespace {

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Closing with a zero linger sends RST instead of FIN: the peer sees a reset.
void resetClose(int& fd) {
  if (fd < 0) return;
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
  fd = -1;
}

sockaddr_in loopbackAddress(const std::string& host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // Only dotted IPv4 text is accepted, and "localhost" is the one name mapped to it.
  const std::string h = host == "localhost" ? "127.0.0.1" : host;
  if (inet_pton(AF_INET, h.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("fault proxy: not an IPv4 host: " + host);
  return a;
}

// Reads what is there; false on end of stream, error or reset.
bool readInto(int fd, std::string& into) {
  char buf[16384];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    // EAGAIN ends the read with the link still open: the non-blocking socket has nothing more for
    // now.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Writes what the socket takes now; false when the peer is gone.
bool writeFrom(int fd, std::string& from) {
  while (!from.empty()) {
    // MSG_NOSIGNAL stops a write to a departed peer from raising SIGPIPE, which would end the test
    // process. The failure comes back as an error instead.
    const ssize_t n = send(fd, from.data(), from.size(), MSG_NOSIGNAL);
    if (n > 0) {
      from.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

}  // namespace

FaultProxy::FaultProxy(const std::string& upstream, Mode mode) : mode_(mode), wanted_(mode) {
  std::string url = upstream;
  if (url.empty()) {
    const char* env = std::getenv("TAMLO_BACKEND_URL");
    url = env ? env : "";
  }
  if (url.rfind("http://", 0) == 0) url.erase(0, 7);
  url = url.substr(0, url.find('/'));
  const auto colon = url.rfind(':');
  if (colon == std::string::npos)
    throw std::runtime_error("fault proxy: no port in upstream '" + upstream + "'");
  upstreamHost_ = url.substr(0, colon);
  upstreamPort_ = static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
  // Called only so that a host that is not IPv4 throws here, and not later on the proxy thread.
  loopbackAddress(upstreamHost_, upstreamPort_);

  int pipeFds[2];
  if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("fault proxy: pipe");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  // Bound even in `refuse`, so the port is known; closed again by apply().
  if (!openListener()) throw std::runtime_error("fault proxy: cannot listen on loopback");
  if (mode == Mode::refuse) {
    close(listener_);
    listener_ = -1;
  }
  thread_ = std::thread([this] { run(); });
}

FaultProxy::~FaultProxy() {
  // stop_ is set before the wake byte, so the woken loop exits. Links are reset only after join,
  // once run() no longer touches them.
  stop_ = true;
  wake();
  thread_.join();
  for (auto& link : links_) {
    resetClose(link.client);
    resetClose(link.upstream);
  }
  if (listener_ >= 0) close(listener_);
  close(wakeRead_);
  close(wakeWrite_);
}

std::string FaultProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FaultProxy::setMode(Mode mode) {
  std::unique_lock lock(mutex_);
  wanted_ = mode;
  // run() applies the latest wanted_ and sets done_ to asked_. Several quick calls can therefore
  // share one apply, and each waiter returns once its own ticket is covered.
  const uint64_t ticket = ++asked_;
  wake();
  applied_.wait(lock, [&] { return done_ >= ticket; });
}

void FaultProxy::wake() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(wakeWrite_, &byte, 1);
}

bool FaultProxy::openListener() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // port_ is 0 on the first call, so the kernel picks a free port. Later calls bind that same port
  // again, so url() stays the same across modes.
  sockaddr_in a = loopbackAddress("127.0.0.1", port_);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return false;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listener_ = fd;
  return true;
}

void FaultProxy::resetAll() {
  for (auto& link : links_) {
    resetClose(link.client);
    resetClose(link.upstream);
  }
  links_.clear();
}

void FaultProxy::apply(Mode mode) {
  mode_ = mode;
  // refuse and drop both reset every open link at once, so a client in mid-request sees a reset
  // and gets no reply.
  if (mode == Mode::refuse || mode == Mode::drop) resetAll();
  if (mode == Mode::refuse && listener_ >= 0) {
    close(listener_);
    listener_ = -1;
  }
  // The same port again; run() retries should another socket hold it a moment.
  if (mode != Mode::refuse && listener_ < 0) openListener();
}

void FaultProxy::acceptOne() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Accepts until the backlog is empty. A new link starts without an upstream, which run()
    // connects on its next pass unless the mode is hang.
    if (fd < 0) return;
    ++accepted_;
    links_.push_back(Link{});
    links_.back().client = fd;
  }
}

void FaultProxy::serve(Link& link, short clientEvents, short upstreamEvents) {
  const Mode mode = mode_.load();
  if (clientEvents & (POLLIN | POLLHUP | POLLERR)) {
    if (!readInto(link.client, link.toUpstream)) link.clientEof = true;
  }
  if (link.upstream >= 0 && (upstreamEvents & (POLLIN | POLLHUP | POLLERR))) {
    const size_t before = link.toClient.size();
    if (!readInto(link.upstream, link.toClient)) link.upstreamEof = true;
    // In drop mode the request reaches the backend, but the first reply byte or end of stream from
    // upstream kills the link, so the client gets a reset.
    if (mode == Mode::drop && (link.toClient.size() > before || link.upstreamEof)) {
      link.dead = true;
      return;
    }
  }
  // hang keeps reading into the buffers but writes nothing, so bytes pile up and the client waits.
  if (mode == Mode::hang) return;
  if (link.upstream >= 0 && !writeFrom(link.upstream, link.toUpstream)) link.dead = true;
  if (!writeFrom(link.client, link.toClient)) link.dead = true;
  // A half-close passes through: once the client has finished and all its bytes have gone
  // upstream, only the write side toward upstream is shut, so the server can still answer.
  if (link.clientEof && link.toUpstream.empty() && link.upstream >= 0 && !link.upstreamShut) {
    shutdown(link.upstream, SHUT_WR);
    link.upstreamShut = true;
  }
  if (link.upstreamEof && link.toClient.empty() && !link.clientShut) {
    shutdown(link.client, SHUT_WR);
    link.clientShut = true;
  }
  // When both directions have ended in order, the link is closed with FIN and not reset.
  if (link.clientShut && link.upstreamShut) link.dead = link.graceful = true;
}

void FaultProxy::run() {
  while (!stop_) {
    {
      std::lock_guard lock(mutex_);
      if (done_ < asked_) {
        apply(wanted_);
        done_ = asked_;
        applied_.notify_all();
      }
    }
    const Mode mode = mode_.load();
    if (mode != Mode::refuse && listener_ < 0) openListener();
    size_t held = 0;
    for (auto& link : links_) {
      // This connect blocks on the proxy thread. A failed connect marks the link dead, which
      // resets the client. Links accepted during hang get no upstream until the mode changes.
      if (mode != Mode::hang && link.upstream < 0) {
        link.upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopbackAddress(upstreamHost_, upstreamPort_);
        if (connect(link.upstream, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) link.dead = true;
        setNonBlocking(link.upstream);
      }
      held += link.toUpstream.size();
    }
    // held_ counts bytes waiting to go upstream, but only while hanging; in every other mode it
    // reads 0.
    held_ = mode == Mode::hang ? held : 0;

    std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}};
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    const size_t first = fds.size();
    for (auto& link : links_) {
      const bool writing = mode != Mode::hang;
      // A closed end is left out, or its hang-up would wake every poll.
      const auto watch = [&](int fd, bool eof, const std::string& out) {
        const short events = static_cast<short>((eof ? 0 : POLLIN) | (writing && !out.empty() ? POLLOUT : 0));
        // A slot with fd -1 keeps two slots per link, because poll ignores negative descriptors
        // and the serve loop pairs fds[i] and fds[i+1] by position.
        fds.push_back({events ? fd : -1, events, 0});
      };
      watch(link.client, link.clientEof, link.toClient);
      watch(link.upstream, link.upstreamEof, link.toUpstream);
    }
    // A short timeout only so a listener that could not be opened is retried.
    poll(fds.data(), fds.size(), listener_ < 0 && mode != Mode::refuse ? 20 : 1000);

    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    // first is 2 only when the listener went into fds, so fds[1] is the listener's slot.
    if (listener_ >= 0 && first == 2 && (fds[1].revents & POLLIN)) acceptOne();
    size_t i = first;
    // Links accepted on this pass have no slots in fds. The bound on i stops the loop before them,
    // and they are served from the next pass.
    for (auto it = links_.begin(); i + 1 < fds.size() && it != links_.end(); ++it, i += 2)
      if (!it->dead) serve(*it, fds[i].revents, fds[i + 1].revents);
    for (auto it = links_.begin(); it != links_.end();) {
      if (!it->dead) {
        ++it;
        continue;
      }
      if (it->graceful) {
        close(it->client);
        close(it->upstream);
      } else {
        resetClose(it->client);
        resetClose(it->upstream);
      }
      it = links_.erase(it);
    }
  }
}

}  // namespace tamlo::testing
