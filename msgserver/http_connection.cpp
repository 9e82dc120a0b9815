#include "msgserver/http_connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvel::msgserver {
namespace {

constexpr size_t kMaxDrain = 256 * 1024;

}  // namespace

HttpConnection::HttpConnection(int fd, ssl_st* ssl, std::function<void()> on_close)
    : fd_(fd), ssl_(ssl), on_close_(std::move(on_close)) {}

HttpConnection::~HttpConnection() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  ::close(fd_);
  if (on_close_) on_close_();
}

void HttpConnection::EndWriting() {
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);  // close_notify, without waiting for the peer's
    ERR_clear_error();
  }
  ::shutdown(fd_, SHUT_WR);
}

bool HttpConnection::Discard(size_t* total) {
  char sink[4096];
  while (*total < kMaxDrain) {
    const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
    if (n > 0) {
      *total += static_cast<size_t>(n);
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  return false;
}

HttpConnection::Step HttpConnection::SslStep(int result) {
  if (result > 0) return Step::kProgress;
  const int error = SSL_get_error(ssl_, result);
  ERR_clear_error();
  if (error == SSL_ERROR_WANT_READ) return Step::kWantRead;
  if (error == SSL_ERROR_WANT_WRITE) return Step::kWantWrite;
  return Step::kEnded;
}

HttpConnection::Step HttpConnection::Handshake() {
  if (ssl_ == nullptr || SSL_is_init_finished(ssl_)) return Step::kProgress;
  return SslStep(SSL_do_handshake(ssl_));
}

HttpConnection::Step HttpConnection::ReadSome(size_t max) {
  char buf[4096];
  max = std::min(max, sizeof buf);
  if (max == 0) return Step::kProgress;
  if (ssl_ != nullptr) {
    const int n = SSL_read(ssl_, buf, static_cast<int>(max));
    if (n > 0) received.append(buf, static_cast<size_t>(n));
    return SslStep(n);
  }
  ssize_t n;
  do {
    n = ::recv(fd_, buf, max, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    received.append(buf, static_cast<size_t>(n));
    return Step::kProgress;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::kWantRead;
  return Step::kEnded;
}

HttpConnection::Step HttpConnection::WriteSome(const char* data, size_t size, size_t* written) {
  *written = 0;
  if (size == 0) return Step::kProgress;
  if (ssl_ != nullptr) {
    const int n = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
    if (n > 0) *written = static_cast<size_t>(n);
    return SslStep(n);
  }
  ssize_t n;
  do {
    n = ::send(fd_, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    *written = static_cast<size_t>(n);
    return Step::kProgress;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::kWantWrite;
  return Step::kEnded;
}

bool HttpConnection::HasPendingTls() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

bool HttpConnection::WaitFor(Step step, HttpClock::time_point deadline) const {
  if (step == Step::kEnded) return false;
  if (step == Step::kProgress) return true;
  pollfd p{fd_, static_cast<short>(step == Step::kWantRead ? POLLIN : POLLOUT), 0};
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - HttpClock::now());
    if (left.count() <= 0) return false;
    const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
    if (r > 0) return true;  // ready, or an error the next step reports
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace korvel::msgserver
