/*
 * Wraps a non-blocking TCP socket together with an eventfd so that another thread can interrupt
 * any wait. Every wait in Send and Receive goes through Wait, which polls both descriptors and
 * treats a readable eventfd as the end of the wait. The eventfd stays readable from Wake until
 * ClearWake drains it.
 */
#include "video/gst/rtsp_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/session/stoppable_connect.h"
#include "video/rtsp/rtsp_message.h"

namespace korvel {
namespace {

constexpr int kConnectTimeoutMs = 10000;

}  // namespace

// If eventfd fails, wake_fd_ is -1; poll ignores a negative descriptor, so waits then end only on
// the socket or the timeout.
RtspConnection::RtspConnection() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RtspConnection::~RtspConnection() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

void RtspConnection::Wake() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

void RtspConnection::ClearWake() {
  uint64_t count = 0;
  // One read resets the eventfd counter to zero however many Wake calls came, since the descriptor
  // is not in semaphore mode.
  if (wake_fd_ >= 0) (void)!read(wake_fd_, &count, sizeof count);
}

bool RtspConnection::Connect(const std::string& url, const std::atomic<bool>& stop,
                             std::string* error) {
  Close();
  ConnectTarget target;
  if (!SplitRtspHostPort(url, &target.host, &target.port)) {
    *error = "Could not connect: not a camera address";
    return false;
  }
  ConnectOptions options;
  options.lookup = HostLookup::kAnyFamily;
  options.stop = &stop;
  options.wake_fd = wake_fd_;
  options.non_blocking = true;
  ConnectFailure failure;
  socket_ = ConnectStoppable(target, kConnectTimeoutMs, options, &failure);
  if (!socket_) {
    *error = failure.unknown_host
                 ? "Could not connect to the camera: unknown host"
                 : std::string("Could not connect to the camera: ") + std::strerror(failure.error);
    return false;
  }
  const int one = 1;
  setsockopt(socket_.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

void RtspConnection::Close() { socket_.Close(); }

int RtspConnection::Wait(short events, int timeout_ms) {
  pollfd fds[2] = {{socket_.fd(), events, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, 2, timeout_ms);
    // An interrupted poll restarts with the full timeout.
    if (n < 0 && errno == EINTR) continue;
    // A pending wake wins even when the socket is ready at the same moment.
    if (n < 0 || (fds[1].revents & POLLIN) != 0) return -1;
    return n == 0 ? 0 : 1;
  }
}

bool RtspConnection::Send(std::string_view bytes, int timeout_ms) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE.
    const ssize_t n = send(socket_.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The timeout applies to each wait for room, not to the whole send.
      if (Wait(POLLOUT, timeout_ms) != 1) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// A partial or failed send is not reported.
void RtspConnection::SendNow(std::string_view bytes) {
  (void)!send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

RtspConnection::Read RtspConnection::Receive(uint8_t* data, size_t capacity, int timeout_ms,
                                             size_t* size) {
  *size = 0;
  switch (Wait(POLLIN, timeout_ms)) {
    case 0:
      return Read::kTimeout;
    case -1:
      return Read::kWoken;
    default:
      break;
  }
  for (;;) {
    const ssize_t n = recv(socket_.fd(), data, capacity, 0);
    if (n > 0) {
      *size = static_cast<size_t>(n);
      return Read::kData;
    }
    if (n < 0 && errno == EINTR) continue;
    // Readable yet nothing to read: the wait is over, nothing came.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::kTimeout;
    // recv returning 0 means the camera closed its side; any other error also counts as closed.
    return Read::kClosed;
  }
}

}  // namespace korvel
