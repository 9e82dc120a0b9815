#include "msgserver/http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "msgserver/http_connection.h"
#include "msgserver/http_head.h"
#include "msgserver/http_reception.h"
#include "platform/thread_failure.h"

namespace korvel::msgserver {
namespace {

constexpr int kPoolThreads = 4;
constexpr uint32_t kHeadEnd = 0x0d0a0d0a;  // "\r\n\r\n"

std::string ErrorBody(const std::string& text) {
  return nlohmann::json{{"error", text}}.dump() + "\n";
}

// The gathered request as httplib reads it, and the reply as it writes it,
// with the limits of the control interface: at most kMaxHttpHead bytes
// until the blank line that ends the head (past that it answers 431 itself
// and reads no more), at most kMaxHttpBody after it, and reads (of what the
// reception did not gather) until the read deadline. The reply is kept in
// the connection for the reception to send, so that a client slow to read
// it holds no worker either.
class LimitedStream final : public httplib::Stream {
 public:
  LimitedStream(HttpConnection& connection, HttpClock::time_point read_deadline)
      : c_(connection), read_deadline_(read_deadline) {}

  bool is_readable() const override {
    return pos_ < c_.received.size() || c_.HasPendingTls() ||
           c_.WaitFor(HttpConnection::Step::kWantRead, read_deadline_);
  }
  bool is_writable() const override { return !refused_; }
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(true, &ip, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(false, &ip, &port);
  }
  socket_t socket() const override { return c_.fd(); }

  // Reads exactly `length` bytes of body; false when the peer stops short.
  bool ReadBody(size_t length, std::string* out);
  bool secure() const { return c_.tls(); }

 private:
  bool Fill();
  void Address(bool peer, std::string* ip, int* port) const;

  HttpConnection& c_;
  HttpClock::time_point read_deadline_;
  size_t pos_ = 0;  // in c_.received
  bool head_done_ = false;
  uint32_t tail_ = 0;  // the last four bytes of the head handed out
  size_t head_bytes_ = 0, body_bytes_ = 0;
  bool refused_ = false;  // answered 431: httplib's own reply is dropped
};

// Makes sure unread bytes wait in c_.received from pos_ on.
bool LimitedStream::Fill() {
  if (pos_ < c_.received.size()) return true;
  c_.received.clear();
  pos_ = 0;
  while (true) {
    const HttpConnection::Step step = c_.ReadSome(4096);
    if (step == HttpConnection::Step::kProgress) return !c_.received.empty();
    if (!c_.WaitFor(step, read_deadline_)) return false;
  }
}

ssize_t LimitedStream::read(char* ptr, size_t size) {
  if (refused_ || size == 0 || !Fill()) return -1;
  size_t n = std::min(size, c_.received.size() - pos_);
  const char* from = c_.received.data() + pos_;
  if (!head_done_) {
    if (head_bytes_ + n > kMaxHttpHead) n = kMaxHttpHead - head_bytes_;
    if (n == 0) {
      c_.reply = RefusalReply(431);
      refused_ = true;
      return -1;
    }
    // Stops at the blank line, so that the body is counted as body.
    for (size_t i = 0; i < n; ++i) {
      tail_ = (tail_ << 8) | static_cast<unsigned char>(from[i]);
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
  std::memcpy(ptr, from, n);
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

ssize_t LimitedStream::write(const char* ptr, size_t size) {
  if (!refused_) c_.reply.append(ptr, size);
  return static_cast<ssize_t>(size);
}

void LimitedStream::Address(bool peer, std::string* ip, int* port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(c_.fd(), sa, &len) : ::getsockname(c_.fd(), sa, &len)) != 0) return;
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

void AddSafetyHeaders(httplib::Response& res) {
  for (const auto& [name, value] : kSafetyHeaders) {
    if (!res.has_header(name)) res.set_header(name, value);
  }
}

void Fill(httplib::Response& res, const HttpResponse& r) {
  res.status = r.status;
  for (const auto& [name, value] : r.headers) res.set_header(name, value);
  AddSafetyHeaders(res);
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

// httplib's request parsing and reply writing, one request per connection
// through LimitedStream. The whole request is handled before httplib's
// routing (no pattern matching of client paths): the pre-routing step reads
// the body itself and answers. httplib's own accept loop is not used.
class HttpServer::Server final : public httplib::Server {
 public:
  using Close = std::function<void(std::unique_ptr<HttpConnection>)>;

  Server(const HttpServer::Handler& handler, Close close)
      : handler_(handler), close_(std::move(close)), pool_(kPoolThreads) {
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      Fill(res, Serve(req));
      return HandlerResponse::Handled;
    });
    set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      AddSafetyHeaders(res);
      if (!res.body.empty()) return HandlerResponse::Unhandled;
      res.set_content(ErrorBody("malformed request"), "application/json");
      return HandlerResponse::Handled;
    }));
  }

  // Queues a gathered request for the pool (from the reception's thread).
  void Take(std::unique_ptr<HttpConnection> connection, HttpClock::time_point read_deadline) {
    auto held = std::make_shared<std::unique_ptr<HttpConnection>>(std::move(connection));
    pool_.enqueue([this, held, read_deadline] {
      // The worker's one catch (platform/thread_failure.h): the connection
      // is closed unanswered, the worker takes the next request.
      try {
        LimitedStream stream(**held, read_deadline);
        current_stream = &stream;
        bool closed = true;
        process_request(stream, true, closed, nullptr);
        current_stream = nullptr;
        close_(std::move(*held));
      } catch (...) {
        current_stream = nullptr;
        std::fprintf(stderr, "msgserver: control request: %s\n", CurrentFailureText().c_str());
      }
    });
  }

  // Lets the queued requests finish, then ends the pool's threads.
  ~Server() override { pool_.shutdown(); }

 private:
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
    r.secure = current_stream != nullptr && current_stream->secure();
    return handler_(r);
  }

  const HttpServer::Handler& handler_;
  Close close_;
  httplib::ThreadPool pool_;  // last: its threads use the members above
};

HttpServer::HttpServer(Handler handler, HttpServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const std::string& address, uint16_t port, std::string* error) {
  server_ = std::make_unique<Server>(
      handler_, [this](std::unique_ptr<HttpConnection> c) { reception_->Close(std::move(c)); });
  reception_ = std::make_unique<HttpReception>(
      options_.limits, options_.tls,
      [server = server_.get()](std::unique_ptr<HttpConnection> c, HttpClock::time_point deadline) {
        server->Take(std::move(c), deadline);
      });
  if (!reception_->Start(address, port, &port_, error)) {
    reception_.reset();
    server_.reset();
    return false;
  }
  return true;
}

void HttpServer::Stop() {
  if (!server_) return;
  // No new requests, then the queued ones are answered, then the
  // connections are closed.
  reception_->Stop();
  server_.reset();
  reception_.reset();
}

}  // namespace korvel::msgserver
