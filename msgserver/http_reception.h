// The front door of the control interface: one thread accepts connections,
// does the TLS handshake and gathers each request (head, and a body of up
// to HttpLimits::max_buffered_bodies in all) with non-blocking reads, then
// hands the connection to the workers; it takes the connection back with
// its reply and sends that. A slow or silent client thus holds a slot of
// the reception, never a worker, and only until its deadline: head_seconds
// from the accept for the handshake and the whole head, then body_seconds
// (plus a second per 64 KiB) for the declared body, then reply_seconds
// (plus a second per 64 KiB) for the whole reply.
//
// Connections beyond max_connections, or beyond max_per_address from one
// address, are closed at once (plain HTTP gets a 503 first).
//
// Threads: Start/Stop from one owner thread, Close from any; `deliver` runs
// on the reception's thread and must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "msgserver/http_connection.h"
#include "msgserver/http_server.h"

namespace korvel::msgserver {

class TlsContext;

class HttpReception {
 public:
  // A gathered request: its bytes in connection->received; reads still
  // needed (a body the reception did not buffer) end by `read_deadline`.
  using Deliver = std::function<void(std::unique_ptr<HttpConnection> connection,
                                     HttpClock::time_point read_deadline)>;

  HttpReception(const HttpLimits& limits, std::shared_ptr<const TlsContext> tls, Deliver deliver);
  ~HttpReception();
  HttpReception(const HttpReception&) = delete;
  HttpReception& operator=(const HttpReception&) = delete;

  // Listens on `address` (an IPv4 or IPv6 address, or a name) and starts
  // the thread. *bound_port receives the port (port 0 picks one).
  bool Start(const std::string& address, uint16_t port, uint16_t* bound_port, std::string* error);
  // Stops accepting and closes the connections still being gathered.
  void Stop();

  // Takes back a connection a worker is done with: its reply is sent, then
  // the connection is closed gently (http_connection.h) within a second; one
  // without a reply is closed at once. Safe from any thread.
  void Close(std::unique_ptr<HttpConnection> connection);

 private:
  class Loop;

  HttpLimits limits_;
  std::shared_ptr<const TlsContext> tls_;
  Deliver deliver_;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace korvel::msgserver
