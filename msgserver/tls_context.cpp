#include "msgserver/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace korvel::msgserver {
namespace {

// OpenSSL's reason for the last failure, or `fallback`.
std::string LastSslError(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

std::shared_ptr<TlsContext> TlsContext::Load(const std::string& cert_path,
                                             const std::string& key_path, std::string* error) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    *error = "cannot set up TLS: " + LastSslError("no context");
    return nullptr;
  }
  std::shared_ptr<TlsContext> tls(new TlsContext(ctx));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Writes may resume from another buffer address and end part way: the
  // connection's own loop repeats them.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The key first: a certificate that does not match it then drops it,
  // and the check below names the mismatch.
  if (SSL_CTX_use_PrivateKey_file(ctx, key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
    *error = "cannot use the TLS key " + key_path + ": " + LastSslError("not a PEM key");
    return nullptr;
  }
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_path.c_str()) != 1) {
    *error = "cannot use the TLS certificate " + cert_path + ": " +
             LastSslError("not a PEM certificate");
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    *error = "the TLS key " + key_path + " does not belong to the certificate " + cert_path;
    ERR_clear_error();
    return nullptr;
  }
  return tls;
}

ssl_st* TlsContext::NewSession(int fd) const {
  SSL* ssl = SSL_new(ctx_);
  if (ssl == nullptr) return nullptr;
  if (SSL_set_fd(ssl, fd) != 1) {
    SSL_free(ssl);
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  return ssl;
}

}  // namespace korvel::msgserver
