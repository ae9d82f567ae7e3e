#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

struct ssl_ctx_st;

namespace tesmor {

// A server's certificate as the user is shown it before deciding whether to trust it.
struct ServerCertificate {
    QString subject;
    QString issuer;
    QDateTime validFrom;
    QDateTime validUntil;
    QString sha256Fingerprint; // upper-case hex pairs joined by ":", as openssl x509 -fingerprint prints it
    QByteArray der;
};

// What a TLS handshake showed: the server's certificate and, when it did not pass the check
// against the trusted authorities and the host name, why not.
struct TlsPeer {
    ServerCertificate certificate;
    QString problem; // empty: verified
};

// The client side of TLS for connections to servers (FTP): the system's certificate authorities
// plus an optional extra CA file, TLS 1.2 or later. One instance serves a control connection and
// its data connections; used from one thread at a time.
class TlsClient {
public:
    // Throws NetworkError when `caFile` is set but holds no readable certificate.
    explicit TlsClient(const QString &caFile);
    ~TlsClient();
    TlsClient(const TlsClient &) = delete;
    TlsClient &operator=(const TlsClient &) = delete;

    ssl_ctx_st *context() const { return m_context.get(); }

private:
    struct Free {
        void operator()(ssl_ctx_st *context) const;
    };
    std::unique_ptr<ssl_ctx_st, Free> m_context;
};

} // namespace tesmor
