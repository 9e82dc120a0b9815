#include "msgserver/http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

namespace korvel::msgserver {
namespace {

constexpr int kPoolThreads = 4;
constexpr size_t kMaxDrain = 256 * 1024;
constexpr int kDrainWaitMs = 200;
constexpr uint32_t kHeadEnd = 0x0d0a0d0a;  // "\r\n\r\n"

std::string ErrorBody(const std::string& text) {
  return nlohmann::json{{"error", text}}.dump() + "\n";
}

// The connection as httplib reads and writes it, with the limits of the
// control interface: at most kMaxHttpHead bytes until the blank line that
// ends the head (past that it answers 431 itself and reads no more), at most
// kMaxHttpBody after it, and each wait for the peer bounded.
class LimitedStream final : public httplib::Stream {
 public:
  explicit LimitedStream(int fd) : fd_(fd) {}

  bool is_readable() const override { return pos_ < end_ || Wait(POLLIN); }
  bool is_writable() const override { return !refused_ && Wait(POLLOUT); }
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(true, &ip, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(false, &ip, &port);
  }
  socket_t socket() const override { return fd_; }

  // Reads exactly `length` bytes of body; false when the peer stops short.
  bool ReadBody(size_t length, std::string* out);

 private:
  bool Wait(short events) const;
  bool Fill();
  ssize_t Send(const char* ptr, size_t size);
  void Address(bool peer, std::string* ip, int* port) const;

  int fd_;
  char buf_[4096];
  size_t pos_ = 0, end_ = 0;
  bool head_done_ = false;
  uint32_t tail_ = 0;  // the last four bytes of the head handed out
  size_t head_bytes_ = 0, body_bytes_ = 0;
  bool refused_ = false;  // answered 431: httplib's own reply is dropped
};

bool LimitedStream::Wait(short events) const {
  pollfd p{fd_, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, kHttpWaitSeconds * 1000);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (events | POLLHUP)) != 0;
}

bool LimitedStream::Fill() {
  if (pos_ < end_) return true;
  if (!Wait(POLLIN)) return false;
  ssize_t n;
  do {
    n = ::recv(fd_, buf_, sizeof buf_, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  pos_ = 0;
  end_ = static_cast<size_t>(n);
  return true;
}

ssize_t LimitedStream::read(char* ptr, size_t size) {
  if (refused_ || size == 0 || !Fill()) return -1;
  size_t n = std::min(size, end_ - pos_);
  if (!head_done_) {
    if (head_bytes_ + n > kMaxHttpHead) n = kMaxHttpHead - head_bytes_;
    if (n == 0) {
      const std::string body = ErrorBody("request head too large");
      const std::string reply =
          "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: "
          "application/json\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      Send(reply.data(), reply.size());
      refused_ = true;
      return -1;
    }
    // Stops at the blank line, so that the body is counted as body.
    for (size_t i = 0; i < n; ++i) {
      tail_ = (tail_ << 8) | static_cast<unsigned char>(buf_[pos_ + i]);
      if (tail_ == kHeadEnd) {
        n = i + 1;
        head_done_ = true;
        break;
      }
    }
    head_bytes_ += n;
  } else {
    n = std::min(n, kMaxHttpBody - body_bytes_);
    if (n == 0) return -1;
    body_bytes_ += n;
  }
  std::memcpy(ptr, buf_ + pos_, n);
  pos_ += n;
  return static_cast<ssize_t>(n);
}

bool LimitedStream::ReadBody(size_t length, std::string* out) {
  out->clear();
  char chunk[4096];
  while (out->size() < length) {
    const ssize_t n = read(chunk, std::min(sizeof chunk, length - out->size()));
    if (n <= 0) return false;
    out->append(chunk, static_cast<size_t>(n));
  }
  return true;
}

ssize_t LimitedStream::Send(const char* ptr, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (!Wait(POLLOUT)) return -1;
    const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

ssize_t LimitedStream::write(const char* ptr, size_t size) {
  if (refused_) return static_cast<ssize_t>(size);
  return Send(ptr, size);
}

void LimitedStream::Address(bool peer, std::string* ip, int* port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(fd_, sa, &len) : ::getsockname(fd_, sa, &len)) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    *port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    *port = ntohs(in->sin6_port);
  }
  *ip = text;
}

// The stream of the request this thread serves, for the handler to read
// the body from.
thread_local LimitedStream* current_stream = nullptr;

void Fill(httplib::Response& res, const HttpResponse& r) {
  res.status = r.status;
  for (const auto& [name, value] : r.headers) res.set_header(name, value);
  res.set_content(r.body, r.content_type);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The body's length as declared; false for a malformed Content-Length.
bool DeclaredLength(const httplib::Request& req, size_t* length) {
  *length = 0;
  if (!req.has_header("Content-Length")) return true;
  const std::string text = req.get_header_value("Content-Length");
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  *length = static_cast<size_t>(std::stoull(text));
  return true;
}

}  // namespace

// httplib's server, one request per connection through LimitedStream. The
// whole request is handled before httplib's routing (no pattern matching of
// client paths): the pre-routing step reads the body itself and answers.
class HttpServer::Server final : public httplib::Server {
 public:
  explicit Server(const HttpServer::Handler& handler) : handler_(handler) {
    new_task_queue = [] { return new httplib::ThreadPool(kPoolThreads); };
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      Fill(res, Serve(req));
      return HandlerResponse::Handled;
    });
    set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return HandlerResponse::Unhandled;
      res.set_content(ErrorBody("malformed request"), "application/json");
      return HandlerResponse::Handled;
    }));
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    LimitedStream stream(sock);
    current_stream = &stream;
    bool closed = true;
    const bool ok = process_request(stream, true, closed, nullptr);
    current_stream = nullptr;
    CloseGently(sock);
    return ok;
  }

  // Ends the reply, then reads (a bounded amount, briefly) what the client
  // still sends, so that closing with unread input does not reset the
  // connection before the client has read the reply.
  static void CloseGently(socket_t sock) {
    ::shutdown(sock, SHUT_WR);
    char sink[4096];
    for (size_t drained = 0; drained < kMaxDrain;) {
      pollfd p{sock, POLLIN, 0};
      if (::poll(&p, 1, kDrainWaitMs) <= 0) break;
      const ssize_t n = ::recv(sock, sink, sizeof sink, 0);
      if (n <= 0) break;
      drained += static_cast<size_t>(n);
    }
    ::close(sock);
  }

  HttpResponse Serve(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) {
      return {411, ErrorBody("send the body with a Content-Length")};
    }
    size_t length = 0;
    if (!DeclaredLength(req, &length)) return {400, ErrorBody("malformed Content-Length")};
    if (length > kMaxHttpBody) return {413, ErrorBody("body too large")};
    HttpRequest r;
    if (length > 0 && (current_stream == nullptr || !current_stream->ReadBody(length, &r.body))) {
      return {400, ErrorBody("the body ended early")};
    }
    r.method = req.method;
    r.path = req.path;
    for (const auto& [name, value] : req.params) r.query[name] = value;
    for (const auto& [name, value] : req.headers) r.headers[Lower(name)] = value;
    return handler_(r);
  }

  const HttpServer::Handler& handler_;

 public:
  std::atomic<bool> loop_ended{false};
};

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const std::string& address, uint16_t port, std::string* error) {
  server_ = std::make_unique<Server>(handler_);
  const int bound = port == 0 ? server_->bind_to_any_port(address)
                              : (server_->bind_to_port(address, port) ? port : -1);
  if (bound <= 0) {
    server_.reset();
    *error = "cannot listen on " + address + ":" + std::to_string(port);
    return false;
  }
  port_ = static_cast<uint16_t>(bound);
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    server_->loop_ended = true;
  });
  // httplib's stop() acts on a running server only: wait until the accept
  // loop has begun (or ended at once).
  while (!server_->is_running() && !server_->loop_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void HttpServer::Stop() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace korvel::msgserver
