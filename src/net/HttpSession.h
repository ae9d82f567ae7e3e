#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

class QIODevice;

namespace tesmor {

// A transfer that did not produce an HTTP answer (no connection, TLS failure, time-out) or whose
// local side failed (body file unreadable, response file unwritable). what() is curl's or the
// file's own description.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// Whether `host` (as in a URL, without brackets) can only name this machine: "localhost" and the
// names below it (which curl itself resolves to loopback), 127.0.0.0/8 and ::1.
bool isLoopbackHost(const QString &host);

// What a request sends: nothing, bytes from memory, or a file read while it is sent.
class HttpBody {
public:
    static HttpBody none() { return HttpBody(); }
    static HttpBody bytes(QByteArray data) { return HttpBody(std::move(data)); }
    // Streams `length` bytes of the file from its start; a file that holds fewer by the time it
    // is sent fails the transfer instead of sending a short body under the announced length.
    static HttpBody file(QString path, qint64 length) { return HttpBody(FileSource{std::move(path), 0, length}); }
    // The same for the `length` bytes that begin at `offset`: one part of a file sent in parts.
    static HttpBody fileRange(QString path, qint64 offset, qint64 length)
    {
        return HttpBody(FileSource{std::move(path), offset, length});
    }

private:
    friend class HttpSession;
    struct FileSource {
        QString path;
        qint64 offset;
        qint64 length;
    };
    HttpBody() = default;
    template<typename T>
    explicit HttpBody(T source) : m_source(std::move(source)) {}
    std::variant<std::monostate, QByteArray, FileSource> m_source;
};

struct HttpRequest {
    QByteArray method = "GET";
    QByteArray url; // sent exactly as given: already percent-encoded, dot segments kept
    HttpHeaders headers;
    HttpBody body = HttpBody::none();
    // When set, the body of a successful (2xx) answer is written here instead of into memory;
    // other answers stay in memory so their error text can be read. A body kept in memory may
    // be at most 64 MiB: a longer one fails the request with HttpError.
    QIODevice *responseSink = nullptr;
    // Called often while the exchange runs (also while no byte moves) with the bytes of the body
    // sent so far and its length when the request has a body, else with the bytes received and
    // the announced length (-1 while unknown). An exception it throws stops the transfer and
    // leaves send() as it is.
    std::function<void(qint64 done, qint64 total)> progress;
    // Longest time with no byte moving for this request alone; unset: the session's stallTimeout.
    std::optional<std::chrono::seconds> stallTimeout;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers; // of the final answer only
    QByteArray body;     // empty when it went to the request's sink

    QByteArray header(const QByteArray &name) const; // first value, name compared case-insensitively
};

// Blocking HTTPS over libcurl, shared by the object-store clients and the screenshot upload.
// Ephemeral: nothing persists between requests (no cookies, cache or credentials), and each call
// uses an easy handle of its own, so calls from several threads run in parallel. The peer's
// certificate is always verified; `caFile` (PEM) adds authorities to the system's trust store.
// The trust store is read once per session (and its copies), at the first request: OpenSSL takes
// tens of milliseconds to parse the system's bundle, which every part of a large upload would
// otherwise pay again.
// Proxies come from the usual environment variables (https_proxy, HTTPS_PROXY, no_proxy).
class HttpSession {
public:
    struct Options {
        QString caFile;
        // Longest wait for a connection or with no byte moving; a long transfer that keeps
        // moving is never cut off.
        std::chrono::seconds stallTimeout{60};
        // Also plain http://, to loopback hosts only: a service on this machine that its owner
        // runs without TLS. Traffic to any other host stays HTTPS.
        bool loopbackHttp = false;
    };

    HttpSession();
    explicit HttpSession(Options options);

    // Returns any HTTP answer, whatever its status; throws HttpError when there is none (and for a
    // plain http:// URL the session does not allow).
    HttpResponse send(const HttpRequest &request) const;

private:
    class TrustStore;
    Options m_options;
    std::shared_ptr<TrustStore> m_trust;
};

} // namespace tesmor
