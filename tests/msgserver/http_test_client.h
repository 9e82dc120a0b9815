// Raw HTTP clients of the control interface tests: connections from a
// chosen loopback address, whole replies read up to a generous wait, and
// one request over TLS (OpenSSL, the server's certificate not checked).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/wire/tcp_socket.h"

namespace korvel::msgserver::testing {

// A blocking connection to 127.0.0.1:port from `source` (any 127.x.y.z).
inline Socket ConnectFrom(const char* source, uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(port);
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(s.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    return Socket();
  }
  return s;
}

// Everything the server sends until it closes, or until `wait_ms` has
// passed (then *closed is false).
inline std::string ReadToClose(int fd, int wait_ms, bool* closed) {
  std::string out;
  *closed = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  char buf[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      *closed = true;
      return out;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// One request from `source`, the reply read until the server closes
// (empty when it does not within `wait_ms`).
inline std::string CallFrom(const char* source, uint16_t port, const std::string& request,
                            int wait_ms = 20000) {
  Socket s = ConnectFrom(source, port);
  if (!s || ::send(s.fd(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
  bool closed = false;
  std::string reply = ReadToClose(s.fd(), wait_ms, &closed);
  return closed ? reply : std::string();
}

// One request over TLS to 127.0.0.1:port; the whole reply, or empty.
inline std::string HttpsCall(uint16_t port, const std::string& request) {
  Socket s = ConnectFrom("127.0.0.1", port);
  if (!s) return {};
  timeval wait{20, 0};
  ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, s.fd());
  std::string out;
  if (SSL_connect(ssl) == 1 &&
      SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
    char buf[4096];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return out;
}

// The first bytes a TLS client sends (its ClientHello), for a test to
// trickle to a server.
inline std::string ClientHello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
  SSL_connect(ssl);  // wants the server's answer
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<size_t>(size > 0 ? size : 0));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// A self-signed certificate for 127.0.0.1 and its key, made with the
// openssl tool into `folder`. False when the tool fails.
inline bool MakeCertificate(const std::string& folder, std::string* cert, std::string* key) {
  *cert = folder + "/cert.pem";
  *key = folder + "/key.pem";
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      *key + "' -out '" + *cert + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace korvel::msgserver::testing
