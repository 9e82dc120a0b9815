// RtspConnection: the TCP connection of one camera's RTSP receiver (see
// rtsp_tcp_source.h): the connect (a name, IPv4 or IPv6, each address in
// turn), whole sends, and reads of what has arrived. The socket is
// non-blocking throughout; every wait is one poll() on it and on a wake
// eventfd, so that Wake() from another thread ends a wait at once, whether
// the connection is in its handshake or playing.
//
// Used by the receiver's thread; Wake() and ClearWake() may be called from
// any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/wire/tcp_socket.h"

namespace korvel {

class RtspConnection {
 public:
  RtspConnection();
  ~RtspConnection();
  RtspConnection(const RtspConnection&) = delete;
  RtspConnection& operator=(const RtspConnection&) = delete;

  // Ends the wait in progress and every later one until ClearWake().
  void Wake();
  void ClearWake();

  // Connects to the host of `url` ("rtsp://host[:port]/..."), with
  // TCP_NODELAY; an earlier connection is closed first. False with the
  // reason in *error (a text without the address) otherwise, or when woken.
  bool Connect(const std::string& url, const std::atomic<bool>& stop, std::string* error);
  void Close();

  // Sends all of `bytes`, waiting at most `timeout_ms` whenever the
  // connection takes nothing; false when it is gone, the wait ends or a
  // wake comes.
  bool Send(std::string_view bytes, int timeout_ms);
  // Sends what the connection takes now, without waiting (a last request).
  void SendNow(std::string_view bytes);

  enum class Read {
    kData,     // *size bytes were read
    kTimeout,  // nothing came within the wait
    kWoken,    // Wake() was called
    kClosed,   // the camera closed the connection, or it failed
  };
  // Waits at most `timeout_ms` for bytes and reads what has come, up to
  // `capacity` bytes into `data`.
  Read Receive(uint8_t* data, size_t capacity, int timeout_ms, size_t* size);

 private:
  // Polls the socket for `events` and the wake descriptor; 1 when the
  // socket is ready, 0 at the timeout, -1 when woken or on an error.
  int Wait(short events, int timeout_ms);

  Socket socket_;
  const int wake_fd_;
};

}  // namespace korvel
