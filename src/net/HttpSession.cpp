#include "net/HttpSession.h"

#include <QFile>
#include <QIODevice>
#include <QScopeGuard>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <arpa/inet.h>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace tesmor {

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool isLoopbackHost(const QString &host)
{
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    const QByteArray text = name.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_V4MAPPED(&v6))
        return v6.s6_addr[12] == 127;
    return IN6_IS_ADDR_LOOPBACK(&v6);
}

namespace {

constexpr size_t kTransferBufferSize = 512 * 1024;
// Answers read into memory (listings, error texts) are small; a server that sends more than this
// is refused rather than allowed to fill the memory.
constexpr qsizetype kMaxBodyInMemory = 64 * 1024 * 1024;

void initCurlOnce()
{
    // curl_global_init is not safe to race with itself or with the first easy handles.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body being sent: bytes from memory or a file, read forward with rewinds on curl's request.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    virtual qint64 length() const = 0;
    virtual size_t read(char *buffer, size_t capacity) = 0; // CURL_READFUNC_ABORT on failure
    virtual bool seek(qint64 offset) = 0;
    QString error;
};

class BytesReader final : public BodyReader {
public:
    explicit BytesReader(const QByteArray &data) : m_data(data) {}
    qint64 length() const override { return m_data.size(); }
    size_t read(char *buffer, size_t capacity) override
    {
        const size_t count = std::min<size_t>(capacity, size_t(m_data.size() - m_offset));
        std::copy_n(m_data.constData() + m_offset, count, buffer);
        m_offset += qsizetype(count);
        return count;
    }
    bool seek(qint64 offset) override
    {
        if (offset < 0 || offset > m_data.size())
            return false;
        m_offset = qsizetype(offset);
        return true;
    }

private:
    const QByteArray &m_data;
    qsizetype m_offset = 0;
};

class FileReader final : public BodyReader {
public:
    FileReader(const QString &path, qint64 start, qint64 length) : m_file(path), m_start(start), m_length(length)
    {
        if (!m_file.open(QIODevice::ReadOnly) || !m_file.seek(start))
            throw HttpError(QStringLiteral("Cannot read %1: %2").arg(path, m_file.errorString()).toStdString());
    }
    qint64 length() const override { return m_length; }
    size_t read(char *buffer, size_t capacity) override
    {
        const qint64 wanted = std::min<qint64>(qint64(capacity), m_start + m_length - m_file.pos());
        if (wanted <= 0)
            return 0;
        const qint64 got = m_file.read(buffer, wanted);
        if (got <= 0) {
            error = got < 0 ? QStringLiteral("Cannot read %1: %2").arg(m_file.fileName(), m_file.errorString())
                            : QStringLiteral("%1 became shorter while it was sent").arg(m_file.fileName());
            return CURL_READFUNC_ABORT;
        }
        return size_t(got);
    }
    bool seek(qint64 offset) override
    {
        return offset >= 0 && offset <= m_length && m_file.seek(m_start + offset);
    }

private:
    QFile m_file;
    qint64 m_start;
    qint64 m_length;
};

struct Exchange {
    const HttpRequest *request = nullptr;
    BodyReader *body = nullptr;
    HttpResponse response;
    QString sinkError;
    bool bodyTooLong = false;
    std::exception_ptr progressFailure; // thrown by the request's progress callback
};

size_t onHeader(char *data, size_t size, size_t count, void *context)
{
    auto *exchange = static_cast<Exchange *>(context);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new status line: an interim answer (100 Continue) came before; keep only the last.
        exchange->response.headers.clear();
        const QList<QByteArray> parts = line.split(' ');
        exchange->response.status = parts.size() > 1 ? parts[1].toInt() : 0;
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        exchange->response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return size * count;
}

size_t onBody(char *data, size_t size, size_t count, void *context)
{
    auto *exchange = static_cast<Exchange *>(context);
    const size_t length = size * count;
    QIODevice *sink = exchange->request->responseSink;
    const int status = exchange->response.status;
    if (sink && status >= 200 && status < 300) {
        if (sink->write(data, qint64(length)) != qint64(length)) {
            exchange->sinkError = sink->errorString();
            return 0; // aborts the transfer
        }
    } else {
        if (exchange->response.body.size() + qsizetype(length) > kMaxBodyInMemory) {
            exchange->bodyTooLong = true;
            return 0; // aborts the transfer
        }
        exchange->response.body.append(data, qsizetype(length));
    }
    return length;
}

size_t onRead(char *buffer, size_t size, size_t count, void *context)
{
    return static_cast<Exchange *>(context)->body->read(buffer, size * count);
}

int onSeek(void *context, curl_off_t offset, int origin)
{
    auto *body = static_cast<Exchange *>(context)->body;
    return origin == SEEK_SET && body->seek(offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

// Exceptions must not cross curl's C frames: the callback's is kept and rethrown after the transfer.
int onTransferInfo(void *context, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t /*uploadTotal*/,
                   curl_off_t uploaded)
{
    auto *exchange = static_cast<Exchange *>(context);
    try {
        if (exchange->body)
            exchange->request->progress(qint64(uploaded), exchange->body->length());
        else
            exchange->request->progress(qint64(downloaded), downloadTotal > 0 ? qint64(downloadTotal) : -1);
    } catch (...) {
        exchange->progressFailure = std::current_exception();
        return 1; // aborts the transfer
    }
    return 0;
}

// Every TLS connection verifies against the session's store (shared, reference-counted); curl
// itself is told to load no authorities.
CURLcode onSslContext(CURL *, void *sslContext, void *store)
{
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX *>(sslContext), static_cast<X509_STORE *>(store));
    return CURLE_OK;
}

struct CurlDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

// The scheme (lower case) and host (without IPv6 brackets) as curl reads the URL; empty parts
// when it cannot read it (the transfer then fails with curl's own message).
std::pair<QByteArray, QByteArray> schemeAndHost(const QByteArray &url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.constData(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    const auto part = [&parsed](CURLUPart which) {
        char *text = nullptr;
        QByteArray value;
        if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK)
            value = QByteArray(text).toLower();
        curl_free(text);
        return value;
    };
    QByteArray host = part(CURLUPART_HOST);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    return {part(CURLUPART_SCHEME), host};
}

} // namespace

// The system's authorities (where curl would look for them) and the session's extra CA file.
class HttpSession::TrustStore {
public:
    ~TrustStore() { X509_STORE_free(m_store); }

    // Builds the store at the first call; a failed build is not kept, so a repaired CA file works.
    X509_STORE *get(const QString &caFile)
    {
        std::lock_guard lock(m_mutex);
        if (!m_store)
            m_store = build(caFile);
        return m_store;
    }

private:
    static X509_STORE *build(const QString &caFile)
    {
        if (!caFile.isEmpty() && !QFile::exists(caFile))
            throw HttpError(QStringLiteral("The CA file %1 does not exist").arg(caFile).toStdString());
        X509_STORE *store = X509_STORE_new();
        if (!store)
            throw HttpError("Cannot set up certificate verification");
        auto freeStore = qScopeGuard([store] { X509_STORE_free(store); });
        QByteArray systemFile;
        QByteArray systemFolder;
        if (std::unique_ptr<CURL, CurlDeleter> probe(curl_easy_init()); probe) {
            const char *path = nullptr;
            if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) == CURLE_OK)
                systemFile = path;
            path = nullptr;
            if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &path) == CURLE_OK)
                systemFolder = path;
        }
        // A missing system bundle leaves only the extra authorities: verification still happens.
        if (!systemFile.isEmpty() || !systemFolder.isEmpty()) {
            if (!systemFile.isEmpty())
                X509_STORE_load_file(store, systemFile.constData());
            if (!systemFolder.isEmpty())
                X509_STORE_load_path(store, systemFolder.constData());
        } else {
            X509_STORE_set_default_paths(store);
        }
        const bool caFileRead = caFile.isEmpty() || X509_STORE_load_file(store, QFile::encodeName(caFile).constData()) == 1;
        ERR_clear_error(); // curl reads this thread's OpenSSL errors for its own messages
        if (!caFileRead)
            throw HttpError(QStringLiteral("The CA file %1 holds no readable certificate").arg(caFile).toStdString());
        freeStore.dismiss();
        return store;
    }

    std::mutex m_mutex;
    X509_STORE *m_store = nullptr;
};

HttpSession::HttpSession() : HttpSession(Options{}) {}

HttpSession::HttpSession(Options options) : m_options(std::move(options)), m_trust(std::make_shared<TrustStore>())
{
    initCurlOnce();
}

HttpResponse HttpSession::send(const HttpRequest &request) const
{
    Exchange exchange;
    exchange.request = &request;

    std::optional<BytesReader> bytesReader;
    std::optional<FileReader> fileReader;
    if (const auto *bytes = std::get_if<QByteArray>(&request.body.m_source))
        exchange.body = &bytesReader.emplace(*bytes);
    else if (const auto *file = std::get_if<HttpBody::FileSource>(&request.body.m_source))
        exchange.body = &fileReader.emplace(file->path, file->offset, file->length);

    // Plain HTTP never leaves the machine: not to another host, and not through a proxy. The URL
    // is read by curl's own parser, so the host checked is the host connected to.
    const auto [scheme, host] = schemeAndHost(request.url);
    const bool plain = scheme == "http";
    if (plain && !(m_options.loopbackHttp && isLoopbackHost(QString::fromUtf8(host))))
        throw HttpError(QStringLiteral("Plain http:// is refused for %1: use https://").arg(QString::fromUtf8(host)).toStdString());

    X509_STORE *trusted = m_trust->get(m_options.caFile);

    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        throw HttpError("Cannot start an HTTP transfer");
    CURL *curl = handle.get();

    curl_slist *headerList = nullptr;
    const auto freeHeaders = qScopeGuard([&headerList] { curl_slist_free_all(headerList); });
    const auto appendHeader = [&headerList](const QByteArray &line) {
        curl_slist *extended = curl_slist_append(headerList, line.constData());
        if (!extended)
            throw HttpError("Cannot build the request headers");
        headerList = extended;
    };
    // curl sends "Name;" as a header with an empty value ("Name:" would remove it).
    for (const auto &[name, value] : request.headers)
        appendHeader(value.isEmpty() ? name + ';' : name + ": " + value);
    // A body already in memory goes out at once: waiting for "100 Continue" only costs a round
    // trip (a second with servers that never send one), and the request stays as its caller wrote it.
    if (std::holds_alternative<QByteArray>(request.body.m_source))
        appendHeader("Expect:");

    char errorText[CURL_ERROR_SIZE] = {};
    const long stall = long(request.stallTimeout.value_or(m_options.stallTimeout).count());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    if (plain)
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L); // object keys may hold "." and ".." segments
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);   // worker threads: no SIGALRM for resolver time-outs
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, stall);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(kTransferBufferSize));
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, long(kTransferBufferSize));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, trusted);

    if (request.progress) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    }
    if (exchange.body) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(exchange.body->length()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &exchange);
        if (request.method != "PUT")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
    }

    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        if (exchange.progressFailure)
            std::rethrow_exception(exchange.progressFailure);
        if (!exchange.sinkError.isEmpty())
            throw HttpError(QStringLiteral("Cannot write the download: %1").arg(exchange.sinkError).toStdString());
        if (exchange.bodyTooLong)
            throw HttpError("The server sent a reply that is too long");
        if (exchange.body && !exchange.body->error.isEmpty())
            throw HttpError(exchange.body->error.toStdString());
        throw HttpError(errorText[0] ? errorText : curl_easy_strerror(result));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    exchange.response.status = int(status);
    return std::move(exchange.response);
}

} // namespace tesmor
