// One accepted connection of the control interface: a non-blocking socket,
// plain or TLS, with the bytes already read from it. The reception reads
// and writes with single non-blocking steps; a worker may wait on it for
// input up to a deadline.
//
// Threads: used by one thread at a time (the reception, then one worker).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

struct ssl_st;

namespace korvel::msgserver {

using HttpClock = std::chrono::steady_clock;

class HttpConnection {
 public:
  // Takes `fd` (non-blocking) and `ssl` (nullptr for plain HTTP; a server
  // session on fd otherwise); `on_close` runs once the connection is gone.
  HttpConnection(int fd, ssl_st* ssl, std::function<void()> on_close);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  enum class Step { kProgress, kWantRead, kWantWrite, kEnded };

  // One non-blocking step of the TLS handshake: kProgress once done (at
  // once for plain HTTP).
  Step Handshake();
  // One non-blocking read of at most `max` bytes, appended to `received`.
  Step ReadSome(size_t max);
  // One non-blocking write; *written holds how much went out.
  Step WriteSome(const char* data, size_t size, size_t* written);

  // Waits (poll) until a step that wanted `step` may go on, at most until
  // `deadline`. False once it has passed.
  bool WaitFor(Step step, HttpClock::time_point deadline) const;

  // Bytes read and not yet taken by the request parser.
  std::string received;
  // The reply, for the reception to send (WriteSome from `sent` on);
  // then the connection is closed gently (EndWriting, Discard until the
  // peer closes), so that input left unread does not reset the connection
  // before the client has read the reply.
  std::string reply;
  size_t sent = 0;

  // Sends TLS close_notify (without waiting for the peer's) and ends the
  // sending direction.
  void EndWriting();
  // Reads and drops what has arrived, counting it in *total; false once
  // the peer has closed, failed or sent 256 KiB in all.
  bool Discard(size_t* total);

  int fd() const { return fd_; }
  bool tls() const { return ssl_ != nullptr; }
  // Whether the TLS layer holds decrypted bytes that poll cannot see.
  bool HasPendingTls() const;

 private:
  Step SslStep(int result);

  int fd_;
  ssl_st* ssl_;
  std::function<void()> on_close_;
};

}  // namespace korvel::msgserver
