// CertificateCheck - does this machine trust a provider's certificate?
//
// The wizard connects to the server just configured (TLS from the start, or
// STLS / STARTTLS after the greeting), checks the certificate against the
// system's store (and an extra CA file) and the host name as the server's
// clients will, and reports what it saw: the reason when it is not trusted,
// the SHA-256 fingerprint of the server's certificate, and the certificates
// it presented as PEM, which the administrator may choose to trust.
#pragma once

#include <cstdint>
#include <string>

namespace qelta {

enum class TlsDialect { Pop3, Smtp };

struct CertificateReport {
    bool reached = false;     // a TLS handshake took place
    bool trusted = false;     // chain and host name verified
    std::string problem;      // why not reached, or why not trusted
    std::string fingerprint;  // "AB:CD:..." of the server's certificate
    std::string pem;          // the certificates the server presented
};

// mode 1: STLS (Pop3) or STARTTLS (Smtp) after the greeting; 2: TLS at once.
// Gives up after timeoutSeconds for each step.
CertificateReport CheckServerCertificate(const std::string& host, uint32_t port, uint32_t mode,
                                         TlsDialect dialect, const std::string& caFile,
                                         int timeoutSeconds = 10);

}  // namespace qelta
