// Tls - the TLS contexts a Socket switches into (OpenSSL 3).
//
// A Socket keeps its shape: once StartTlsServer or StartTlsClient has
// succeeded, its line reader and sends go through TLS instead of the bare
// descriptor. This file holds what lives beside a connection: the server's
// certificate and key, loaded once and shared by every session, and what a
// client asks of its peer (host name, extra CA file, whether to verify).
// Failures come back as text with OpenSSL's own reason, for the logs.
#pragma once

#include <memory>
#include <string>

#include "core/StartupHooks.h"

struct ssl_ctx_st;

namespace qelta {

// A loaded certificate and key for the local servers' STLS/STARTTLS.
class TlsServerContext {
 public:
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  // nullptr, with the reason in `error`, when the files cannot be used
  // (missing, unreadable, not PEM, key not matching the certificate).
  static std::shared_ptr<TlsServerContext> Load(const std::string& certificateFile,
                                                const std::string& keyFile, std::string& error);

  ssl_ctx_st* Native() const { return ctx_; }

 private:
  explicit TlsServerContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};

// What a client connection demands of the server it reaches.
struct TlsClientOptions {
  // Checked against the certificate (a DNS name or a dotted address) and
  // sent as SNI; empty skips the name check (tests only).
  std::string host;
  // Off: the certificate is taken unchecked and a warning is logged.
  bool verify = true;
  // A CA certificate file trusted besides the system's store.
  std::string caFile;
};

// The server context the local servers use, or nullptr when no certificate
// is configured or it failed to load. LoadLocalServerTls (re)reads the
// certificate and key files named by the settings; a failure is logged,
// told on the terminal, and leaves TLS off.
std::shared_ptr<TlsServerContext> LocalServerTls();
void LoadLocalServerTls();
// Makes the start procedure of a server that offers TLS load the files
// first, so a bad certificate is told when the server starts.
void InstallServerTlsLoad(ServerKind kind);
// Tests only.
void SetLocalServerTls(std::shared_ptr<TlsServerContext> context);

// What every context speaks, server or client: TLS 1.3, and TLS 1.2 with
// the ciphers of the TlsCiphers setting, by default only forward-secret
// key exchange (ECDHE) with AEAD ciphers. False, with OpenSSL's reason in
// `error`, when the setting names no usable cipher.
bool ApplyTlsPolicy(ssl_ctx_st* ctx, std::string& error);

// The oldest OpenSSL error queued on this thread as text (and clears the
// queue), or `fallback` when there is none.
std::string TakeTlsError(const char* fallback);

}  // namespace qelta
