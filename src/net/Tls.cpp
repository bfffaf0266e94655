// Tls - the local servers' certificate and OpenSSL's error texts.
//
// Nothing older than TLS 1.2 is spoken, and TLS 1.2 only with ECDHE and
// AEAD ciphers unless the TlsCiphers setting widens it. An unexpected end of the peer's
// stream reads as an ordinary close (as a bare socket's would), not as a
// protocol error, so the engines see "No More Data" as before.
#include "net/Tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/Log.h"
#include "core/Settings.h"

namespace qelta {

namespace {

constexpr char kLogNotAvailable[] = "TLS not available for the local servers - %.400s\n";
constexpr char kTerminalNotAvailable[] = "qelta: TLS not available for the local servers - %s\n";
constexpr char kLogLoaded[] = "TLS certificate %.200s loaded for the local servers\n";

// A current "intermediate" profile: forward secrecy and authenticated
// encryption only.
constexpr char kDefaultCiphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

struct LoadedTls {
  bool done = false;
  std::string certificate;
  std::string key;
  std::string ciphers;
  std::shared_ptr<TlsServerContext> context;
};

std::mutex gLoadMutex;
LoadedTls gLoaded;
std::atomic<std::shared_ptr<TlsServerContext>> gServerTls;

}  // namespace

std::string TakeTlsError(const char* fallback) {
  unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (first == 0) return fallback;
  char text[256];
  ERR_error_string_n(first, text, sizeof text);
  return text;
}

bool ApplyTlsPolicy(SSL_CTX* ctx, std::string& error) {
  const std::string ciphers = GetSettings()->TlsCiphers;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_set_cipher_list(ctx, ciphers.empty() ? kDefaultCiphers : ciphers.c_str()) != 1) {
    error = "TlsCiphers \"" + ciphers + "\": " + TakeTlsError("no usable cipher");
    return false;
  }
  return true;
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }

std::shared_ptr<TlsServerContext> TlsServerContext::Load(const std::string& certificateFile,
                                                         const std::string& keyFile,
                                                         std::string& error) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    error = TakeTlsError("cannot make a TLS context");
    return nullptr;
  }
  if (!ApplyTlsPolicy(ctx, error)) {
    // the reason is in error
  } else if (SSL_CTX_use_certificate_chain_file(ctx, certificateFile.c_str()) != 1) {
    error = certificateFile + ": " + TakeTlsError("certificate not usable");
  } else if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = keyFile + ": " + TakeTlsError("key not usable");
  } else if (SSL_CTX_check_private_key(ctx) != 1) {
    error = keyFile + ": " + TakeTlsError("key does not match the certificate");
  } else {
    return std::shared_ptr<TlsServerContext>(new TlsServerContext(ctx));
  }
  SSL_CTX_free(ctx);
  return nullptr;
}

std::shared_ptr<TlsServerContext> LocalServerTls() { return gServerTls.load(); }

void SetLocalServerTls(std::shared_ptr<TlsServerContext> context) {
  gServerTls.store(std::move(context));
}

void LoadLocalServerTls() {
  std::shared_ptr<const ServerSettings> s = GetSettings();
  std::lock_guard<std::mutex> guard(gLoadMutex);
  // The POP3 and SMTP servers both ask at start; one load serves both.
  if (gLoaded.done && gLoaded.certificate == s->TlsCertificateFile && gLoaded.key == s->TlsKeyFile &&
      gLoaded.ciphers == s->TlsCiphers)
    return;
  gLoaded = LoadedTls{true, s->TlsCertificateFile, s->TlsKeyFile, s->TlsCiphers, nullptr};
  if (s->TlsCertificateFile.empty() && s->TlsKeyFile.empty()) {
    gServerTls.store(nullptr);
    return;
  }
  std::string error;
  if (s->TlsCertificateFile.empty() || s->TlsKeyFile.empty()) {
    error = "TlsCertificateFile and TlsKeyFile must both be set";
  } else {
    gLoaded.context = TlsServerContext::Load(s->TlsCertificateFile, s->TlsKeyFile, error);
  }
  gServerTls.store(gLoaded.context);
  if (!gLoaded.context) {
    LogPrintf(-1, kLogNotAvailable, error.c_str());
    std::fprintf(stderr, kTerminalNotAvailable, error.c_str());
  } else {
    LogPrintf(1, kLogLoaded, s->TlsCertificateFile.c_str());
  }
}

void InstallServerTlsLoad(ServerKind kind) {
  ServerHooks& hooks = Hooks().servers[size_t(kind)];
  std::function<void()> start = hooks.start;
  hooks.start = [start] {
    LoadLocalServerTls();
    if (start) start();
  };
}

}  // namespace qelta
