// The HTTP/1.1 server of the control interface, plain or over TLS: one
// request per connection (the reply closes it). A reception thread gathers
// each request and sends each reply (see http_reception.h); a small pool of
// threads parses the request with cpp-httplib and runs the handler. Limits keep a misbehaving
// client from holding it: the request head is at most 16 KiB, the body at most 4 MiB (sent with a
// Content-Length; chunked bodies are refused), each stage has a deadline for the whole of it
// (HttpLimits), and the number of open connections is capped, per client address and in all. Every
// reply carries the headers of kSafetyHeaders (http_head.h).
//
// Threads: Start/Stop from one owner thread; the handler runs on the pool's
// threads, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvel::msgserver {

class HttpReception;

struct HttpRequest {
  std::string method;
  std::string path;                            // percent-decoded, without the query
  std::map<std::string, std::string> query;    // percent-decoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool secure = false;  // it came over TLS
};

struct HttpResponse {
  HttpResponse() = default;
  HttpResponse(int status_code, std::string body_text, std::string type = "application/json")
      : status(status_code), body(std::move(body_text)), content_type(std::move(type)) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the type
};

inline constexpr size_t kMaxHttpHead = 16 * 1024;
inline constexpr size_t kMaxHttpBody = 4 * 1024 * 1024;

// The deadlines and caps a client meets.
struct HttpLimits {
  int head_seconds = 10;      // from the accept: the TLS handshake and the whole head
  int body_seconds = 10;      // then the declared body: this plus 1 s per 64 KiB
  int reply_seconds = 10;     // then the whole reply: this plus 1 s per 64 KiB
  int max_connections = 256;  // open at once, all clients together
  int max_per_address = 128;  // open at once from one client address
  size_t max_buffered_bodies = 32 * 1024 * 1024;  // bodies the reception holds at once
};

class TlsContext;

struct HttpServerOptions {
  HttpLimits limits;
  std::shared_ptr<const TlsContext> tls;  // null: plain HTTP
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit HttpServer(Handler handler, HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool Start(const std::string& address, uint16_t port, std::string* error);
  void Stop();
  uint16_t port() const { return port_; }

 private:
  class Server;

  Handler handler_;
  HttpServerOptions options_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<HttpReception> reception_;
  uint16_t port_ = 0;
};

}  // namespace korvel::msgserver
