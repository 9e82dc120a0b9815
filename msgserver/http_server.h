// The HTTP/1.1 server of the control interface, on cpp-httplib: one
// request per connection (the reply closes it), served by a small pool of
// threads. Limits keep a misbehaving client from holding it: the request
// head is at most 16 KiB, the body at most 4 MiB (sent with a
// Content-Length; chunked bodies are refused), and each read or write waits
// at most 5 s.
//
// Threads: Start/Stop from one owner thread; the handler runs on the pool's
// threads, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvel::msgserver {

struct HttpRequest {
  std::string method;
  std::string path;                            // percent-decoded, without the query
  std::map<std::string, std::string> query;    // percent-decoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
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
inline constexpr int kHttpWaitSeconds = 5;

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool Start(const std::string& address, uint16_t port, std::string* error);
  void Stop();
  uint16_t port() const { return port_; }

 private:
  class Server;

  Handler handler_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace korvel::msgserver
