// CertificateCheck - a TLS handshake with the provider, verified as the
// server's clients verify it.
#include "wizard/CertificateCheck.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/ScopedFd.h"

namespace qelta {

namespace {

// Opens a TCP connection, optionally upgrades it in clear text, runs a TLS handshake and records
// what the server presented and whether it verifies. CheckServerCertificate drives the helpers in
// that order over one blocking socket, whose time-outs apply to the later steps too. A failure
// before the handshake completes returns early with reached still false. After it, an untrusted
// certificate is a result and not an error, so fingerprint and PEM are filled in either way.
constexpr size_t kMaxReplyLine = 4096;

// Returns a connected socket that the caller owns, or -1. Addresses are tried in resolver order
// until one accepts.
int ConnectTo(const std::string& host, uint32_t port, int timeoutSeconds, std::string& problem) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        // getaddrinfo returns its own codes, which strerror would translate wrongly.
        problem = gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        // Set before connect because on Linux the send time-out also limits connect. The limit
        // holds for a single blocking call, not for the whole check: with 10, two slow replies of
        // 8 seconds both pass. Zero would mean no limit.
        timeval tv{timeoutSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            // Read errno before close, which may overwrite it.
            problem = std::strerror(errno);
            ::close(fd);
            // Back to -1 so that the loop condition moves on to the next address.
            fd = -1;
        }
    }
    freeaddrinfo(list);
    return fd;
}

// One reply line (without its line end); false on a close, a time-out or a
// line too long.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c;
    // The longest line accepted is 4095 bytes before the '\n', a '\r' included; once 4096 are
    // stored the loop gives up.
    while (line.size() < kMaxReplyLine) {
        // Reads one byte at a time because nothing is buffered between calls: bytes taken past the
        // line end would be lost to the next reply or to the TLS handshake.
        if (::recv(fd, &c, 1, 0) != 1) return false;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.push_back(c);
    }
    return false;
}

bool Send(int fd, const char* text) {
    const size_t n = std::strlen(text);
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // end the program. A partial send counts as failure.
    return ::send(fd, text, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

// The last line of a multi-line SMTP reply.
bool ReadSmtpReply(int fd, std::string& line) {
    // A '-' after the three-digit code announces another line: "250-SIZE" reads on, "250 HELP" or
    // a bare "250" stops. Callers therefore test the code of the last line.
    do {
        if (!ReadLine(fd, line)) return false;
    } while (line.size() >= 4 && line[3] == '-');
    return true;
}

// The clear-text part before the handshake.
bool StartTls(int fd, TlsDialect dialect, std::string& problem) {
    // The server speaks first in both protocols, so its greeting must be consumed before a command
    // is sent; otherwise it would be taken for the command's reply. rfind(text, 0) == 0 tests for
    // a prefix.
    std::string line;
    if (dialect == TlsDialect::Pop3) {
        if (!ReadLine(fd, line) || line.rfind("+OK", 0) != 0) {
            problem = "no POP3 greeting";
            return false;
        }
        if (!Send(fd, "STLS\r\n") || !ReadLine(fd, line) || line.rfind("+OK", 0) != 0) {
            problem = "STLS refused: " + line;
            return false;
        }
        return true;
    }
    if (!ReadSmtpReply(fd, line) || line.rfind("220", 0) != 0) {
        problem = "no SMTP greeting";
        return false;
    }
    if (!Send(fd, "EHLO qeltawiz.invalid\r\n") || !ReadSmtpReply(fd, line) || line.rfind("250", 0) != 0) {
        problem = "EHLO refused: " + line;
        return false;
    }
    // Code 220 here means ready for TLS. The next bytes on the socket must belong to the
    // handshake, so nothing may be sent or read in between.
    if (!Send(fd, "STARTTLS\r\n") || !ReadSmtpReply(fd, line) || line.rfind("220", 0) != 0) {
        problem = "STARTTLS refused: " + line;
        return false;
    }
    return true;
}

std::string OpenSslError(const char* fallback) {
    // Takes the oldest queued error and drops the rest, so a later failure cannot report a stale
    // one. The queue can be empty, for instance when the connection simply closes, and then the
    // fallback is used.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return fallback;
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

std::string Fingerprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
    std::string out;
    char hex[4];
    // The first byte has no colon: 0xAB, 0x0C gives "AB:0C". A SHA-256 digest of 32 bytes becomes
    // 95 characters.
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", md[i]);
        out += hex;
    }
    return out;
}

std::string ChainPem(SSL* ssl) {
    // The chain is borrowed from the session and must not be freed. On the client side it includes
    // the server's own certificate.
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return {};
    for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
        PEM_write_bio_X509(bio, sk_X509_value(chain, i));
    }
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied before BIO_free.
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n > 0 ? n : 0));
    BIO_free(bio);
    return out;
}

}  // namespace

CertificateReport CheckServerCertificate(const std::string& host, uint32_t port, uint32_t mode,
                                         TlsDialect dialect, const std::string& caFile,
                                         int timeoutSeconds) {
    CertificateReport report;
    ScopedFd fd(ConnectTo(host, port, timeoutSeconds, report.problem));
    if (fd.get() < 0) return report;
    // Any mode other than 1 goes straight to the handshake.
    if (mode == 1 && !StartTls(fd.get(), dialect, report.problem)) return report;

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    if (!ctx) {
        report.problem = OpenSslError("no TLS context");
        return report;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(ctx.get());
    if (!caFile.empty()) {
        // Adds to the system's store loaded above and does not replace it. An unreadable file ends
        // the check instead of being ignored.
        if (SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1) {
            report.problem = caFile + ": " + OpenSslError("cannot be read");
            return report;
        }
        // Lets a certificate in caFile that is not a self-signed root end the chain, such as an
        // intermediate or the server's own. Without the flag, OpenSSL would still look for its
        // issuer.
        X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx.get()), X509_V_FLAG_PARTIAL_CHAIN);
    }
    // The handshake completes whatever the certificate; the verdict is read after.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    // SSL_set_fd does not take ownership: SSL_free leaves the descriptor open, and it stays with
    // ScopedFd.
    if (!ssl || SSL_set_fd(ssl.get(), fd.get()) != 1) {
        report.problem = OpenSslError("no TLS session");
        return report;
    }
    in6_addr six{};
    in_addr four{};
    // The parsed addresses are not used, just whether parsing succeeded. An IP address is matched
    // against the certificate's IP entries, and server name indication does not allow one. Either
    // expectation must be set before SSL_connect, where verification runs.
    const bool literal = inet_pton(AF_INET, host.c_str(), &four) == 1 ||
                         inet_pton(AF_INET6, host.c_str(), &six) == 1;
    if (literal) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl.get(), host.c_str());
        SSL_set1_host(ssl.get(), host.c_str());
    }
    if (SSL_connect(ssl.get()) != 1) {
        report.problem = OpenSslError("TLS handshake failed");
        return report;
    }
    report.reached = true;
    // This call returns a counted reference, hence the X509_free below.
    X509* cert = SSL_get1_peer_certificate(ssl.get());
    if (cert != nullptr) {
        report.fingerprint = Fingerprint(cert);
        X509_free(cert);
    }
    report.pem = ChainPem(ssl.get());
    const long verdict = SSL_get_verify_result(ssl.get());
    // OpenSSL also reports X509_V_OK when the peer sent no certificate, so the verdict alone is
    // not enough.
    report.trusted = cert != nullptr && verdict == X509_V_OK;
    if (!report.trusted) {
        report.problem = cert == nullptr ? "no certificate" : X509_verify_cert_error_string(verdict);
    }
    // A single call sends the close notice without waiting for the server's.
    SSL_shutdown(ssl.get());
    return report;
}

}  // namespace qelta
