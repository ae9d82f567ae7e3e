/*
 * Provides the client side of TLS over plain socket descriptors. A TlsClient owns one SSL_CTX that
 * allows TLS 1.2 or later and trusts the system authorities plus an optional CA file. It lets
 * every handshake finish whatever the certificate, and hands each new client session to
 * `remember`, which reads the TlsState stored as the SSL's app data. A custom BIO method sends and
 * receives on a non-blocking descriptor and raises OpenSSL's retry flags on EAGAIN or EINTR.
 * Helpers turn a failed SSL call into a message and a certificate into the fields the user is
 * shown.
 */
#include "net/TlsClient.h"

#include "net/TcpConnection.h"
#include "net/TlsState.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/socket.h>

namespace tesmor {

namespace {

// Keeps only the newest session in the shared TlsSessions and frees the one before it. Returning 1
// tells OpenSSL the callback now owns the reference; returning 0 when the SSL carries no TlsState
// leaves it with OpenSSL.
int remember(SSL *ssl, SSL_SESSION *session)
{
    auto *state = static_cast<TlsState *>(SSL_get_app_data(ssl));
    if (!state)
        return 0;
    SSL_SESSION_free(state->sessions->latest);
    state->sessions->latest = session;
    return 1; // the reference is kept
}

int socketWrite(BIO *bio, const char *data, int size)
{
    BIO_clear_retry_flags(bio);
    // The descriptor travels in the BIO's data pointer, as newSocketBio stores it.
    const auto fd = int(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE for the process.
    const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
    // The retry flag makes SSL_write report a want-write instead of a failure, so the caller waits
    // on the socket and calls again.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return int(sent);
}

int socketRead(BIO *bio, char *data, int size)
{
    BIO_clear_retry_flags(bio);
    const auto fd = int(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    const ssize_t received = ::recv(fd, data, size_t(size), 0);
    // A return of 0 (peer closed) sets no retry flag, so OpenSSL sees the end of the stream.
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return int(received);
}

long socketControl(BIO *, int command, long, void *)
{
    // Sends go straight to the socket, so a flush has nothing to do and succeeds; every other
    // control reports 0.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD *socketMethod()
{
    // Built once on first use and never freed; when BIO_meth_new fails it stays null and
    // newSocketBio returns null.
    static BIO_METHOD *method = [] {
        BIO_METHOD *made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tesmor socket");
        if (made) {
            BIO_meth_set_write(made, socketWrite);
            BIO_meth_set_read(made, socketRead);
            BIO_meth_set_ctrl(made, socketControl);
        }
        return made;
    }();
    return method;
}

QString nameText(const X509_NAME *name)
{
    BIO *memory = BIO_new(BIO_s_mem());
    if (!memory)
        return {};
    // RFC 2253 form with ESC_MSB cleared, so non-ASCII bytes stay as UTF-8 rather than being
    // escaped, which fromUtf8 then decodes.
    X509_NAME_print_ex(memory, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    const QString text = QString::fromUtf8(data, length);
    BIO_free(memory);
    return text;
}

QDateTime timeOf(const ASN1_TIME *time)
{
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    // std::tm counts years from 1900 and months from 0, hence the offsets.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

} // namespace

BIO *newSocketBio(int fd)
{
    BIO_METHOD *method = socketMethod();
    BIO *bio = method ? BIO_new(method) : nullptr;
    if (bio) {
        BIO_set_data(bio, reinterpret_cast<void *>(intptr_t(fd)));
        // Without the init flag the BIO would refuse reads and writes.
        BIO_set_init(bio, 1);
    }
    return bio;
}

QString tlsFailure(SSL *ssl, int result)
{
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_SSL) {
        // The code is read before the queue is cleared, and clearing it keeps stale entries from
        // misleading a later SSL_get_error.
        const unsigned long code = ERR_peek_last_error();
        ERR_clear_error();
        const char *reason = ERR_reason_error_string(code);
        return reason ? QString::fromLatin1(reason) : QStringLiteral("TLS error");
    }
    ERR_clear_error();
    if (error == SSL_ERROR_ZERO_RETURN)
        return QStringLiteral("the server ended TLS");
    // SYSCALL with errno 0 means the peer closed without a TLS close, which falls to the last
    // message.
    if (error == SSL_ERROR_SYSCALL && errno != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QStringLiteral("the server closed the connection");
}

ServerCertificate describeCertificate(X509 *certificate)
{
    ServerCertificate described;
    if (!certificate)
        return described;
    described.subject = nameText(X509_get_subject_name(certificate));
    described.issuer = nameText(X509_get_issuer_name(certificate));
    described.validFrom = timeOf(X509_get0_notBefore(certificate));
    described.validUntil = timeOf(X509_get0_notAfter(certificate));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1) {
        // A 32-byte SHA-256 digest becomes 95 characters: 32 hex pairs joined by 31 colons.
        described.sha256Fingerprint = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex(':').toUpper());
    }
    const int size = i2d_X509(certificate, nullptr);
    if (size > 0) {
        described.der.resize(size);
        auto *out = reinterpret_cast<unsigned char *>(described.der.data());
        // The first i2d_X509 call only measures; this one writes and advances `out`.
        i2d_X509(certificate, &out);
    }
    return described;
}

void TlsClient::Free::operator()(ssl_ctx_st *context) const
{
    SSL_CTX_free(context);
}

TlsClient::TlsClient(const QString &caFile) : m_context(SSL_CTX_new(TLS_client_method()))
{
    SSL_CTX *context = m_context.get();
    if (!context)
        throw NetworkError("Cannot set up TLS");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(context);
    const bool caFileRead =
        caFile.isEmpty() || SSL_CTX_load_verify_file(context, QFile::encodeName(caFile).constData()) == 1;
    // Loading the default paths or the file can queue errors, which would otherwise surface in a
    // later tlsFailure.
    ERR_clear_error();
    if (!caFileRead) {
        throw NetworkError(
            QStringLiteral("The CA file %1 holds no readable certificate").arg(caFile).toStdString());
    }
    // The handshake runs to its end whatever the certificate; the caller looks at the outcome
    // (and at the certificates the user pinned) before anything is sent over the connection.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    // OpenSSL keeps no sessions itself; `remember` is the only place a session is stored.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, remember);
    // Partial writes let SSL_write return after part of the buffer, and a retried write may pass a
    // buffer at another address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TlsClient::~TlsClient() = default;

} // namespace tesmor
