#pragma once

#include "net/TlsClient.h"

#include <QString>

#include <openssl/ssl.h>

#include <memory>

namespace tesmor {

// The newest resumable session a server handed out on a connection or on any connection that
// continues its session. Under TLS 1.3 tickets arrive after the handshake, so the handshake's own
// session may not be resumable, and servers may take each ticket once only: every connection
// that resumes hands its fresh tickets on to the next.
struct TlsSessions {
    SSL_SESSION *latest = nullptr;

    TlsSessions() = default;
    TlsSessions(const TlsSessions &) = delete;
    TlsSessions &operator=(const TlsSessions &) = delete;
    ~TlsSessions() { SSL_SESSION_free(latest); }
};

// The TLS side of one TcpConnection (private to the net library).
struct TlsState {
    SSL *ssl = nullptr;
    std::shared_ptr<TlsSessions> sessions = std::make_shared<TlsSessions>();

    TlsState() = default;
    TlsState(const TlsState &) = delete;
    TlsState &operator=(const TlsState &) = delete;
    ~TlsState() { SSL_free(ssl); }
};

// A BIO over a non-blocking socket that never raises SIGPIPE; it does not own the descriptor.
BIO *newSocketBio(int fd);
// The reason of the last TLS failure on `ssl` (after `result` of an SSL_* call), for messages.
QString tlsFailure(SSL *ssl, int result);
// What the user is shown of a certificate; empty for none.
ServerCertificate describeCertificate(X509 *certificate);

} // namespace tesmor
