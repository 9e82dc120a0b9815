/*
 * Runs the reception's single poll loop: it accepts and admits connections, drives each through
 * TLS handshake, head and declared body with non-blocking steps, and hands complete requests to
 * `deliver`. Replies come back through Close, are written out, and are followed by a short closing
 * phase that drops further input. Each connection sits in a Pending entry with one deadline for
 * its current phase, and the poll timeout is the nearest of those deadlines. Other threads touch
 * only stop_, answered_ under answered_mu_, and the shared Admissions counts, and they interrupt
 * poll through the wake pipe.
 */
#include "msgserver/http_reception.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <vector>

#include "msgserver/http_head.h"
#include "msgserver/tls_context.h"
#include "platform/thread_annotations.h"
#include "platform/thread_failure.h"

namespace korvel::msgserver {
namespace {

constexpr int kBacklog = 128;
// How long the closing phase discards input after a reply went out.
constexpr int kClosingSeconds = 1;
// The slowest transfer a body or a reply is given time for.
constexpr size_t kSlowestBytesPerSecond = 64 * 1024;
constexpr int kAcceptPauseMs = 100;     // after the process ran out of descriptors
constexpr int kMaxReadsPerWake = 1024;  // then the other connections get a turn
const char* const kHeadEnd = "\r\n\r\n";

// Families other than IPv4 and IPv6 yield an empty string, so all such peers share one admission
// count.
std::string PeerAddress(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr, text,
                sizeof text);
  }
  return text;
}

// A short reply written without waiting (what does not fit is dropped).
void SendNow(int fd, int status) {
  // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE, and MSG_DONTWAIT keeps the
  // loop from ever blocking here.
  const std::string reply = RefusalReply(status);
  (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Open connections by client address; shared with the connections, which
// leave it when they close on a worker.
class Admissions {
 public:
  // operator[] creates a zero entry for a new address; on refusal that entry is erased again, so
  // refused addresses leave nothing behind. An address already at max_per_address keeps its entry
  // unchanged.
  bool Admit(const std::string& address, const HttpLimits& limits) {
    MutexLock lock(mu_);
    int& n = per_address_[address];
    if (total_ >= limits.max_connections || n >= limits.max_per_address) {
      if (n == 0) per_address_.erase(address);
      return false;
    }
    ++n;
    ++total_;
    return true;
  }
  // Runs from a connection's on_close, possibly on a worker thread, hence the lock.
  void Leave(const std::string& address) {
    MutexLock lock(mu_);
    auto it = per_address_.find(address);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
    --total_;
  }

 private:
  Mutex mu_;
  std::map<std::string, int> per_address_ KORVEL_GUARDED_BY(mu_);
  int total_ KORVEL_GUARDED_BY(mu_) = 0;
};

}  // namespace

// The reception's state, on its thread only but for Stop and Close.
class HttpReception::Loop {
 public:
  // limits_ and deliver_ refer to HttpReception's members, which outlive the Loop because
  // ~HttpReception resets it first.
  Loop(const HttpLimits& limits, const TlsContext* tls, const Deliver& deliver, int listen_fd)
      : limits_(limits), tls_(tls), deliver_(deliver), listen_fd_(listen_fd) {}
  ~Loop() {
    ::close(listen_fd_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

  // Non-blocking ends keep Wake from stalling on a full pipe and let TakeAnswered drain it until
  // empty.
  bool Init() { return ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0; }
  // A failed write means the pipe is full, and a byte already waiting wakes poll anyway.
  void Wake() { (void)!::write(wake_[1], "x", 1); }
  // Setting stop_ under answered_mu_ means no Close can queue a connection after the loop has
  // stopped.
  void Stop() {
    MutexLock lock(answered_mu_);
    stop_ = true;
    Wake();
  }
  void Close(std::unique_ptr<HttpConnection> connection) {
    MutexLock lock(answered_mu_);
    // A connection without a reply, or arriving after Stop, is destroyed here on the caller's
    // thread when the parameter goes out of scope.
    if (stop_ || connection->reply.empty()) return;
    answered_.push_back(std::move(connection));
    Wake();
  }
  void Run();

 private:
  // One wait and what it found; false when the reception must end.
  bool Step();
  struct Pending {
    std::unique_ptr<HttpConnection> connection;
    HttpClock::time_point deadline;
    HttpConnection::Step want = HttpConnection::Step::kWantRead;
    bool handshaken = false;
    bool sending = false;  // the reply goes out
    bool closing = false;  // it went out: what the peer still sends is dropped
    size_t dropped = 0;
    size_t head_end = 0;  // 0 while the head is incomplete
    size_t body_length = 0;
    bool done = false;
  };

  void AcceptAll();
  void TakeAnswered();
  void Advance(Pending& p);
  void Finish(Pending& p, bool deliver);

  const HttpLimits& limits_;
  const TlsContext* tls_;
  const Deliver& deliver_;
  int listen_fd_;
  int wake_[2] = {-1, -1};
  // Atomic because Run and Step read it without the lock.
  std::atomic<bool> stop_{false};
  Mutex answered_mu_;
  std::vector<std::unique_ptr<HttpConnection>> answered_ KORVEL_GUARDED_BY(answered_mu_);
  // Shared because each connection's on_close holds a copy, and connections handed to workers may
  // outlive the Loop.
  std::shared_ptr<Admissions> admissions_ = std::make_shared<Admissions>();
  std::vector<Pending> pending_;
  std::vector<pollfd> fds_;  // Step's, kept for its capacity
  // Sum of body_length over pending entries whose head is complete; Finish gives each share back.
  size_t buffered_bodies_ = 0;
  HttpClock::time_point accept_paused_until_{};
};

void HttpReception::Loop::Run() {
  while (!stop_) {
    // The thread's one catch (platform/thread_failure.h): the connections
    // at hand are closed, the reception goes on.
    try {
      if (!Step()) break;
    } catch (...) {
      std::fprintf(stderr, "msgserver: control interface: %s\n", CurrentFailureText().c_str());
      // Drops every connection being gathered so that the failing one cannot fail again.
      pending_.clear();
    }
  }
  pending_.clear();
}

bool HttpReception::Loop::Step() {
  std::vector<pollfd>& fds = fds_;
  {
    const auto now = HttpClock::now();
    fds.clear();
    // Slot 0 is the wake pipe, slot 1 the listener, slot i + 2 pending_[i]; poll ignores the -1
    // descriptor while accepting is paused.
    fds.push_back({wake_[0], POLLIN, 0});
    const bool accepting = now >= accept_paused_until_;
    fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    // While paused, the end of the pause is also a deadline, so accepting resumes on time.
    auto next = accepting ? HttpClock::time_point::max() : accept_paused_until_;
    for (const Pending& p : pending_) {
      const bool write = p.want == HttpConnection::Step::kWantWrite;
      fds.push_back({p.connection->fd(), static_cast<short>(write ? POLLOUT : POLLIN), 0});
      next = std::min(next, p.deadline);
    }
    int timeout_ms = -1;
    if (next != HttpClock::time_point::max()) {
      // A deadline 2.3 ms away gives 3 ms, because ceil never wakes early; the wait is clamped to
      // 0..60 s, and -1 waits without limit when nothing has a deadline.
      timeout_ms = static_cast<int>(std::clamp<int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), 0, 60'000));
    }
    // On EINTR every revents stays 0, so only deadlines are checked below.
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) return false;
    if (stop_) return false;

    const auto after = HttpClock::now();
    for (size_t i = 0; i < pending_.size(); ++i) {
      Pending& p = pending_[i];
      if (fds[i + 2].revents != 0) Advance(p);
      // Checked even right after Advance, so a connection that made progress but is past its
      // deadline still ends.
      if (!p.done && after >= p.deadline) {
        // Out of time: a request is told so over plain HTTP (a TLS peer
        // may not have finished its handshake to read it).
        if (!p.sending && !p.closing && !p.connection->tls()) {
          SendNow(p.connection->fd(), 408);
        }
        Finish(p, false);
      }
    }
    // Done entries leave before any new ones are appended, keeping the slot mapping valid until
    // the next build.
    std::erase_if(pending_, [](const Pending& p) { return p.done; });
    // New entries only now, behind those `fds` describes.
    if (fds[0].revents != 0) TakeAnswered();
    if (fds[1].revents != 0) AcceptAll();
  }
  return true;
}

// The pipe is drained before the list is taken, so a Wake that races in afterwards leaves a byte
// and causes one more pass.
void HttpReception::Loop::TakeAnswered() {
  char sink[64];
  while (::read(wake_[0], sink, sizeof sink) > 0) {
  }
  MutexLock lock(answered_mu_);
  for (auto& connection : answered_) {
    Pending p;
    p.connection = std::move(connection);
    // For example, a 200 KiB reply gets reply_seconds + 3 (204800 / 65536, rounded down).
    p.deadline = HttpClock::now() + std::chrono::seconds(limits_.reply_seconds) +
                 std::chrono::seconds(p.connection->reply.size() / kSlowestBytesPerSecond);
    // The handshake is marked done, so Advance goes straight to sending.
    p.handshaken = p.sending = true;
    p.want = HttpConnection::Step::kWantWrite;
    pending_.push_back(std::move(p));
  }
  answered_.clear();
}

// Accepts until the queue is empty.
void HttpReception::Loop::AcceptAll() {
  while (true) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Any error other than EAGAIN pauses accepting for a while, since the listener would
        // otherwise stay readable and poll would spin.
        accept_paused_until_ = HttpClock::now() + std::chrono::milliseconds(kAcceptPauseMs);
      }
      return;
    }
    const std::string peer = PeerAddress(addr);
    if (!admissions_->Admit(peer, limits_)) {
      // A TLS client could not read a plain reply, so it is closed silently.
      if (tls_ == nullptr) SendNow(fd, 503);
      ::close(fd);
      continue;
    }
    // Becomes the connection's on_close; when no connection is created, it is called directly
    // instead.
    auto leave = [admissions = admissions_, peer] { admissions->Leave(peer); };
    ssl_st* ssl = nullptr;
    if (tls_ != nullptr && (ssl = tls_->NewSession(fd)) == nullptr) {
      ::close(fd);
      leave();
      continue;
    }
    Pending p;
    p.connection = std::make_unique<HttpConnection>(fd, ssl, std::move(leave));
    // One deadline covers both the handshake and the whole head.
    p.deadline = HttpClock::now() + std::chrono::seconds(limits_.head_seconds);
    pending_.push_back(std::move(p));
  }
}

// Goes through three phases in order: sending the reply, closing, and gathering the request.
void HttpReception::Loop::Advance(Pending& p) {
  HttpConnection& c = *p.connection;
  if (p.sending) {
    while (c.sent < c.reply.size()) {
      size_t n = 0;
      // Storing the result makes the next poll wait in the direction TLS asked for, which can be a
      // read even while writing.
      p.want = c.WriteSome(c.reply.data() + c.sent, c.reply.size() - c.sent, &n);
      c.sent += n;
      if (p.want == HttpConnection::Step::kEnded) return Finish(p, false);
      if (p.want != HttpConnection::Step::kProgress) return;
    }
    // Only after the whole reply: close_notify and a write shutdown, then kClosingSeconds of
    // discarding.
    c.EndWriting();
    p.sending = false;
    p.closing = true;
    p.want = HttpConnection::Step::kWantRead;
    p.deadline = HttpClock::now() + std::chrono::seconds(kClosingSeconds);
  }
  if (p.closing) {
    // When Discard returns false, the connection ends at once; otherwise it ends at its deadline
    // in Step.
    if (!c.Discard(&p.dropped)) Finish(p, false);
    return;
  }
  for (int reads = 0; reads < kMaxReadsPerWake && !p.done; ++reads) {
    if (!p.handshaken) {
      p.want = c.Handshake();
      if (p.want == HttpConnection::Step::kEnded) return Finish(p, false);
      if (p.want != HttpConnection::Step::kProgress) return;
      p.handshaken = true;
    }
    // The head is read up to a little past its largest size (the workers
    // answer 431 to more), a body up to its declared end.
    const size_t want = p.head_end == 0 ? kMaxHttpHead + 4096 : p.head_end + p.body_length;
    p.want = c.ReadSome(want - std::min(want, c.received.size()));
    if (p.want == HttpConnection::Step::kEnded) return Finish(p, false);
    if (p.want != HttpConnection::Step::kProgress) return;
    if (p.head_end == 0) {
      const size_t end = c.received.find(kHeadEnd);
      if (end == std::string::npos) {
        // Delivered rather than dropped, so the worker's stream can answer 431.
        if (c.received.size() > kMaxHttpHead) Finish(p, true);
        continue;
      }
      // Plus 4, the length of the blank line's "\r\n\r\n".
      p.head_end = end + 4;
      p.body_length = BufferedBodyLength(std::string_view(c.received).substr(0, p.head_end));
      // The body budget is shared by all connections; one that would overflow it is refused with
      // 503 over plain HTTP and closed.
      if (buffered_bodies_ + p.body_length > limits_.max_buffered_bodies) {
        if (!c.tls()) SendNow(c.fd(), 503);
        return Finish(p, false);
      }
      buffered_bodies_ += p.body_length;
      // Counted from the end of the head; a 1 MiB body adds 16 s to body_seconds.
      p.deadline = HttpClock::now() + std::chrono::seconds(limits_.body_seconds) +
                   std::chrono::seconds(p.body_length / kSlowestBytesPerSecond);
    }
    // Also covers a zero-length body and bytes already read together with the head.
    if (c.received.size() >= p.head_end + p.body_length) Finish(p, true);
  }
}

void HttpReception::Loop::Finish(Pending& p, bool deliver) {
  // Zeroing body_length afterwards keeps a second Finish from subtracting the same share twice.
  buffered_bodies_ -= p.body_length;
  p.body_length = 0;
  p.done = true;
  if (deliver) {
    // The current deadline, for the head or for the body, becomes the worker's read deadline.
    deliver_(std::move(p.connection), p.deadline);
  } else {
    p.connection.reset();
  }
}

HttpReception::HttpReception(const HttpLimits& limits, std::shared_ptr<const TlsContext> tls,
                             Deliver deliver)
    : limits_(limits), tls_(std::move(tls)), deliver_(std::move(deliver)) {}

// The thread is joined in Stop before the Loop it runs is destroyed.
HttpReception::~HttpReception() {
  Stop();
  loop_.reset();
}

bool HttpReception::Start(const std::string& address, uint16_t port, uint16_t* bound_port,
                          std::string* error) {
  *error = "cannot listen on " + address + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return false;
  }
  int fd = -1;
  // The first resolved address that binds and listens is used.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return false;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound_port =
      ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port
                                       : reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  // The Loop now owns fd; if Init fails, the reset closes it in ~Loop.
  loop_ = std::make_unique<Loop>(limits_, tls_.get(), deliver_, fd);
  if (!loop_->Init()) {
    loop_.reset();
    return false;
  }
  error->clear();
  // The thread uses loop_, which stays set until ~HttpReception, after the join.
  thread_ = std::thread([this] { loop_->Run(); });
  return true;
}

// loop_ is kept, so a later Close still reaches Loop::Close, which drops the connection because
// stop_ is set; a second Stop finds the thread already joined.
void HttpReception::Stop() {
  if (!loop_) return;
  loop_->Stop();
  if (thread_.joinable()) thread_.join();
}

void HttpReception::Close(std::unique_ptr<HttpConnection> connection) {
  // Without a started loop, the connection is destroyed here.
  if (loop_) loop_->Close(std::move(connection));
}

}  // namespace korvel::msgserver
