// Uploads through custom-uploader documents to the image host of tests/peers/uploader.sh, which
// records what it received: every body form, both expression syntaxes, plain http to this
// machine, and the answers that give no link.
#include "capture/CustomUploader.h"
#include "support/Peers.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

#include <qcoro/qcorotask.h>

using namespace tesmor;

namespace {

// The explicit length of 30 keeps the embedded NUL byte and the bytes after it. Without it, the
// array would end at the first NUL.
const QByteArray pictureBytes("\x89PNG\r\n\x1a\n-a small picture-\x00\xff+/=", 30);

// On success result is set and error is empty; on failure result is empty and error holds the
// exception text.
struct Outcome {
    std::optional<UploaderResult> result;
    QString error;
};

// QCoro's waitFor hangs when an exception leaves the task: it is caught inside.
Outcome uploadWith(const CustomUploader &uploader, const QString &fileName)
{
    // waitFor runs an event loop until the coroutine ends, so the test blocks here until the
    // upload returns or throws.
    return QCoro::waitFor([&]() -> QCoro::Task<Outcome> {
        try {
            // Uploads the fixed bytes as image/png under the row's file name. TESMOR_TEST_CA is
            // passed so TLS to the test host can verify.
            UploaderResult result = co_await upload(uploader, pictureBytes, fileName, QStringLiteral("image/png"),
                                                    qEnvironmentVariable("TESMOR_TEST_CA"));
            co_return Outcome{std::move(result), {}};
        } catch (const std::exception &error) {
            co_return Outcome{std::nullopt, QString::fromUtf8(error.what())};
        }
    }());
}

} // namespace

// Each test fills a document template with the host's addresses and a fresh run id, uploads
// through uploadWith, and then checks the returned links. It also compares what the host recorded
// for that run against the row's expectation.
class TestUploaderExchange : public QObject {
    Q_OBJECT

    QString m_https;
    // Left empty when TESMOR_UPLOADER_HTTP is unset; only the https address is required.
    QString m_http;
    // Left empty when TESMOR_UPLOADER_RECORDS is unset, and received() then finds no record.
    QString m_records;

    // The document with %HTTPS%, %HTTP% (and https:// to that plain port) and %RUN% filled in.
    CustomUploader uploader(const QString &document, const QString &run) const
    {
        // QString::replace changes the string in place, so it works on a copy of the const
        // document.
        QString text = document;
        // A copy of m_http is needed for the same reason, so that m_http itself keeps its http:
        // scheme.
        QString tlsToPlainPort = m_http;
        text.replace(QLatin1String("%HTTPS_ON_HTTP_PORT%"), tlsToPlainPort.replace(QLatin1String("http:"), QLatin1String("https:")));
        text.replace(QLatin1String("%HTTPS%"), m_https).replace(QLatin1String("%HTTP%"), m_http).replace(QLatin1String("%RUN%"), run);
        // The name test.sxcu is handed to fromDocument along with the filled-in text.
        return CustomUploader::fromDocument(text.toUtf8(), QStringLiteral("test.sxcu"));
    }

    // What the host recorded of the one request of this run.
    QJsonObject received(const QString &run) const
    {
        const QDir folder(m_records + QLatin1Char('/') + run);
        const QStringList files = folder.entryList({QStringLiteral("*.json")});
        // No record and more than one record both give an empty object. The caller reports that as
        // no request recorded.
        if (files.size() != 1)
            return {};
        QFile file(folder.filePath(files.first()));
        // An unreadable file gives an empty object, and so does text that is not a JSON object.
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Only the https address is required; the other two are read as they are, empty if unset.
        TESMOR_REQUIRE_PEER("TESMOR_UPLOADER_HTTPS", https);
        m_https = https;
        m_http = qEnvironmentVariable("TESMOR_UPLOADER_HTTP");
        m_records = qEnvironmentVariable("TESMOR_UPLOADER_RECORDS");
    }

    // `expected` holds what the host must have received: method, contentType (its start), query,
    // headers, fields (of a form), file (the form field that carries the picture), json (the
    // body; "PICTURE" stands for the picture's Base64), bodyContains, or bodyIs ("picture",
    // "empty"). `links` matches link, thumbnail and deletion link, joined by spaces.
    void everyBodyForm_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("links");
        // These are regular expressions: \\d+ in the source is \d+ for the regex, and \\. is a
        // literal dot.
        const QString i = QStringLiteral("https://upload.localhost/i/\\d+\\.png");
        const QString t = QStringLiteral("https://upload.localhost/t/\\d+\\.png");
        const QString d = QStringLiteral("https://upload.localhost/d/\\d+");
        // Parameters must arrive in the query and Arguments as form fields. {filename} expands to
        // "shot one.png", {random:shot} yields "shot", and the picture comes as the form file
        // "image".
        QTest::newRow("multipart form")
            << QString::fromUtf8("{\"Version\": \"15.0.0\", \"Name\": \"Form host\", \"DestinationType\": \"ImageUploader, FileUploader\","
                 " \"RequestURL\": \"%HTTPS%/json?run=%RUN%\", \"Parameters\": {\"album\": \"cats & dogs\"},"
                 " \"Headers\": {\"Authorization\": \"Bearer k-1\"}, \"Body\": \"MultipartFormData\", \"FileFormName\": \"image\","
                 " \"Arguments\": {\"title\": \"{filename}\", \"kind\": \"{random:shot}\"},"
                 " \"URL\": \"{json:data.link}\", \"ThumbnailURL\": \"{json:data.thumb}\", \"DeletionURL\": \"{json:data.delete}\"}")
            << QStringLiteral("shot one.png")
            << QString::fromUtf8("{\"method\": \"POST\", \"contentType\": \"multipart/form-data; boundary=\", \"query\": {\"album\": \"cats & dogs\"},"
                 " \"headers\": {\"authorization\": \"Bearer k-1\"}, \"fields\": {\"title\": \"shot one.png\", \"kind\": \"shot\"}, \"file\": \"image\"}")
            << QStringLiteral("%1 %2 %3").arg(i, t, d);
        // The file name a+b=c.png holds + and =, so the recorded field only matches if form
        // encoding escaped them. The thumbnail is empty, hence two spaces in links.
        QTest::newRow("url-encoded form, older XML expressions")
            << QString::fromUtf8("{\"RequestMethod\": \"PUT\", \"RequestURL\": \"%HTTPS%/xml\", \"Parameters\": {\"run\": \"%RUN%\"},"
                 " \"Body\": \"FormURLEncoded\", \"Arguments\": {\"image\": \"{input}\", \"name\": \"{filename}\"},"
                 " \"URL\": \"$xml:/upload/image[1]/link$\", \"DeletionURL\": \"{xml://deletion}\"}")
            << QStringLiteral("a+b=c.png")
            << QString::fromUtf8("{\"method\": \"PUT\", \"contentType\": \"application/x-www-form-urlencoded\","
                 " \"fields\": {\"image\": \"PICTURE\", \"name\": \"a+b=c.png\"}}")
            << QStringLiteral("%1  %2").arg(i, d);
        // The lowercase method must be sent as PATCH. The file name's quote, backslash and newline
        // must be escaped to keep the Data body valid JSON.
        QTest::newRow("JSON from Data, regex expressions")
            << QString::fromUtf8("{\"RequestMethod\": \"patch\", \"RequestURL\": \"%HTTPS%/text\", \"Parameters\": {\"run\": \"%RUN%\"},"
                 " \"Body\": \"JSON\", \"Data\": \"{\\u0022file\\u0022: \\u0022{input}\\u0022, \\u0022name\\u0022: \\u0022{filename}\\u0022}\","
                 " \"RegexList\": [\"Stored: (\\\\S+)\", \"delete: (?<del>[^)]+)\"], \"URL\": \"{regex:1|1}\", \"DeletionURL\": \"$regex:2,del$\"}")
            << QStringLiteral("quote\" back\\ line\n.png")
            << QString::fromUtf8("{\"method\": \"PATCH\", \"contentType\": \"application/json\","
                 " \"json\": {\"file\": \"PICTURE\", \"name\": \"quote\\u0022 back\\\\ line\\n.png\"}}")
            << QStringLiteral("%1  %2").arg(i, d);
        // With no RequestMethod, POST is expected, and the Arguments become the keys of the JSON
        // body.
        QTest::newRow("JSON from Arguments")
            << QString::fromUtf8("{\"RequestURL\": \"%HTTPS%/json\", \"Parameters\": {\"run\": \"%RUN%\"}, \"Body\": \"JSON\","
                 " \"Arguments\": {\"image\": \"{input}\", \"type\": \"png\"}, \"URL\": \"$json:data.link$\"}")
            << QStringLiteral("shot.png")
            << QString::fromUtf8("{\"method\": \"POST\", \"contentType\": \"application/json\", \"json\": {\"image\": \"PICTURE\", \"type\": \"png\"}}")
            << QStringLiteral("%1  ").arg(i);
        // The name <&> must be XML-escaped in the body. The link comes from a response header,
        // with the h/ path in place of i/.
        QTest::newRow("XML from Data, link from a header")
            << QString::fromUtf8("{\"RequestURL\": \"%HTTPS%/json\", \"Parameters\": {\"run\": \"%RUN%\"}, \"Body\": \"XML\","
                 " \"Data\": \"<req><img>{input}</img><name>{filename}</name></req>\", \"URL\": \"{header:X-Image-Link}\"}")
            << QStringLiteral("<&>.png")
            << QString::fromUtf8("{\"contentType\": \"application/xml\", \"bodyContains\": \"<name>&lt;&amp;&gt;.png</name>\"}")
            << QStringLiteral("https://upload.localhost/h/\\d+\\.png  ");
        // The Arguments are expected wrapped in a root element, with the picture's Base64 as
        // element text.
        QTest::newRow("XML from Arguments")
            << QString::fromUtf8("{\"RequestURL\": \"%HTTPS%/json\", \"Parameters\": {\"run\": \"%RUN%\"}, \"Body\": \"XML\","
                 " \"Arguments\": {\"img\": \"{input}\"}, \"URL\": \"{json:data.link}\"}")
            << QStringLiteral("shot.png")
            << QString::fromUtf8("{\"contentType\": \"application/xml\", \"bodyContains\": \"<root><img>PICTURE</img></root>\"}")
            << QStringLiteral("%1  ").arg(i);
        // The document's own Content-Type header must replace image/png, and the body must be the
        // raw bytes.
        QTest::newRow("binary, the document's own type")
            << QString::fromUtf8("{\"RequestURL\": \"%HTTPS%/json?run=%RUN%\", \"Body\": \"Binary\","
                 " \"Headers\": {\"Content-Type\": \"application/octet-stream\", \"X-File\": \"{filename}\"}, \"URL\": \"{json:data.link}\"}")
            << QStringLiteral("shot.png")
            << QString::fromUtf8("{\"contentType\": \"application/octet-stream\", \"headers\": {\"x-file\": \"shot.png\"}, \"bodyIs\": \"picture\"}")
            << QStringLiteral("%1  ").arg(i);
        // {input} in the address puts the picture's Base64 into the query. The expectation marks
        // the body as empty.
        QTest::newRow("no body, the picture in the address")
            << QString::fromUtf8("{\"RequestURL\": \"%HTTPS%/json?run=%RUN%&img={input}\", \"Body\": \"None\", \"URL\": \"{json:data.link}\"}")
            << QStringLiteral("shot.png") << QString::fromUtf8("{\"method\": \"POST\", \"query\": {\"img\": \"PICTURE\"}, \"bodyIs\": \"empty\"}")
            << QStringLiteral("%1  ").arg(i);
        // Plain http is expected to work for this machine, with image/png as the default content
        // type.
        QTest::newRow("plain http to this machine, as the document says")
            << QString::fromUtf8("{\"RequestURL\": \"%HTTP%/json\", \"Parameters\": {\"run\": \"%RUN%\"}, \"Body\": \"Binary\", \"URL\": \"{json:data.link}\"}")
            << QStringLiteral("shot.png") << QString::fromUtf8("{\"contentType\": \"image/png\", \"bodyIs\": \"picture\"}")
            << QStringLiteral("%1  ").arg(i);
    }

    void everyBodyForm()
    {
        QFETCH(QString, document);
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        QFETCH(QString, links);
        // WithoutBraces gives the hyphenated 36-character form; it only has to name a folder and a
        // query value.
        const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const Outcome outcome = uploadWith(uploader(document, run), fileName);
        QVERIFY2(outcome.result, qPrintable(outcome.error));
        // Joined with single spaces, an empty thumbnail gives two adjacent spaces, as the "%1  %2"
        // rows expect.
        const QString got = QStringList{outcome.result->link, outcome.result->thumbnailUrl, outcome.result->deletionUrl}.join(QLatin1Char(' '));
        // anchoredPattern makes the whole joined string match, not just a part of it.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(links)).match(got).hasMatch(), qPrintable(got));

        const QJsonObject record = received(run);
        QVERIFY2(!record.isEmpty(), "the host recorded no request of this run");
        const QString picture = QString::fromLatin1(pictureBytes.toBase64());
        // The host records the body as Base64; it is decoded here back to raw bytes.
        const QByteArray body = QByteArray::fromBase64(record.value(QLatin1String("body")).toString().toLatin1());
        QString wantedText = expected;
        // PICTURE is replaced before parsing, so it becomes the Base64 text inside the JSON
        // strings. The copy is needed because replace works in place.
        const QJsonObject want = QJsonDocument::fromJson(wantedText.replace(QLatin1String("PICTURE"), picture).toUtf8()).object();
        QVERIFY2(!want.isEmpty(), "the row's expectation is not JSON");
        const QJsonObject headers = record.value(QLatin1String("headers")).toObject();
        const QJsonObject form = record.value(QLatin1String("form")).toObject();
        // Each check runs only if the row's expectation names its key.
        if (want.contains(QLatin1String("method")))
            QCOMPARE(record.value(QLatin1String("method")), want.value(QLatin1String("method")));
        if (want.contains(QLatin1String("contentType"))) {
            const QString type = headers.value(QLatin1String("content-type")).toString();
            // startsWith allows for the multipart boundary, which varies from request to request.
            QVERIFY2(type.startsWith(want.value(QLatin1String("contentType")).toString()), qPrintable(type));
        }
        // Tests whether part is a subset of whole. An empty part always passes, so rows without
        // query or headers skip those checks.
        const auto containsAll = [](const QJsonObject &whole, const QJsonObject &part) {
            for (auto entry = part.begin(); entry != part.end(); ++entry) {
                if (whole.value(entry.key()) != entry.value())
                    return false;
            }
            return true;
        };
        QVERIFY2(containsAll(record.value(QLatin1String("query")).toObject(), want.value(QLatin1String("query")).toObject()),
                 qPrintable(QString::fromUtf8(QJsonDocument(record).toJson())));
        QVERIFY(containsAll(headers, want.value(QLatin1String("headers")).toObject()));
        if (want.contains(QLatin1String("fields")))
            QCOMPARE(form.value(QLatin1String("fields")).toObject(), want.value(QLatin1String("fields")).toObject());
        if (want.contains(QLatin1String("file"))) {
            // The host keeps form files by field name; the row's file key names that field.
            const QJsonObject file = form.value(QLatin1String("files"))[want.value(QLatin1String("file")).toString()].toObject();
            QCOMPARE(file.value(QLatin1String("filename")).toString(), fileName);
            QCOMPARE(file.value(QLatin1String("type")).toString(), QStringLiteral("image/png"));
            QCOMPARE(file.value(QLatin1String("data")).toString(), picture);
        }
        // Compared as JSON objects, so key order and whitespace in the sent body do not matter.
        if (want.contains(QLatin1String("json")))
            QCOMPARE(QJsonDocument::fromJson(body).object(), want.value(QLatin1String("json")).toObject());
        if (want.contains(QLatin1String("bodyContains")))
            QVERIFY2(body.contains(want.value(QLatin1String("bodyContains")).toString().toUtf8()), body.constData());
        // A missing bodyIs gives an empty string, and then neither body check runs.
        const QString bodyIs = want.value(QLatin1String("bodyIs")).toString();
        if (bodyIs == QLatin1String("picture"))
            QCOMPARE(body, pictureBytes);
        else if (bodyIs == QLatin1String("empty"))
            QCOMPARE(body, QByteArray());
    }

    void answersWithoutALink_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("error");
        // Every expected error text only has to appear somewhere in the thrown message.
        QTest::newRow("error reply with ErrorMessage")
            << QString::fromUtf8("{\"RequestURL\": \"%HTTPS%/error\", \"Body\": \"Binary\", \"URL\": \"{json:data.link}\", \"ErrorMessage\": \"{json:error.message}\"}")
            << QStringLiteral("Quota exceeded");
        QTest::newRow("error reply without ErrorMessage")
            << QString::fromUtf8("{\"RequestURL\": \"%HTTPS%/error\", \"Body\": \"Binary\", \"URL\": \"{json:data.link}\"}")
            << QStringLiteral("Upload failed (403)");
        QTest::newRow("reply without the URL")
            << QString::fromUtf8("{\"RequestURL\": \"%HTTPS%/nolink\", \"Body\": \"Binary\", \"URL\": \"{json:data.link}\"}")
            << QStringLiteral("The server's reply holds no link");
        QTest::newRow("javascript: link")
            << QString::fromUtf8("{\"RequestURL\": \"%HTTPS%/javascript\", \"Body\": \"Binary\", \"URL\": \"{json:data.link}\"}")
            << QStringLiteral("The server answered an unusable link");
        // A TLS request to a plain port must end in an SSL error rather than being sent again over
        // plain http.
        QTest::newRow("https is never taken back to plain http")
            << QString::fromUtf8("{\"RequestURL\": \"%HTTPS_ON_HTTP_PORT%/json\", \"Body\": \"Binary\", \"URL\": \"{json:data.link}\"}")
            << QStringLiteral("SSL");
    }

    void answersWithoutALink()
    {
        QFETCH(QString, document);
        QFETCH(QString, error);
        // All failure rows share the run name "failures"; received() is not used here, so many
        // records in that folder do no harm.
        const Outcome outcome = uploadWith(uploader(document, QStringLiteral("failures")), QStringLiteral("shot.png"));
        QVERIFY(!outcome.result);
        QVERIFY2(outcome.error.contains(error), qPrintable(outcome.error));
    }
};

QTEST_GUILESS_MAIN(TestUploaderExchange)
#include "tst_uploaderexchange.moc"
