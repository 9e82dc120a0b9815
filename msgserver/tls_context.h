// The certificate and key the control interface serves HTTPS with, loaded
// once at startup (OpenSSL). Sessions made from it speak TLS 1.2 or later.
//
// Threads: Load on one thread; NewSession from any thread afterwards.
#pragma once

#include <memory>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

namespace korvel::msgserver {

class TlsContext {
 public:
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Reads a PEM certificate (chain) and its private key. nullptr, with a
  // reason naming the file, when either is unreadable or they do not match.
  static std::shared_ptr<TlsContext> Load(const std::string& cert_path, const std::string& key_path,
                                          std::string* error);

  // A server session on connected socket `fd`, not yet handshaken; the
  // caller frees it (SSL_free). nullptr when OpenSSL fails.
  ssl_st* NewSession(int fd) const;

 private:
  explicit TlsContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};

}  // namespace korvel::msgserver
