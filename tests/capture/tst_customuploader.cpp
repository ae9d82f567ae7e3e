// Custom-uploader documents: what is refused at import, how reply expressions read canned
// answers, and the sealed store of the imported ones.
#include "capture/CustomUploader.h"
#include "capture/UploadExchange.h"
#include "capture/UploaderStore.h"
#include "support/TestHome.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tesmor;

namespace {

// The fewest members this test treats as a working image uploader. uploaderWith and `with` append
// each case's members to them.
const QString base = QString::fromUtf8("\"RequestURL\": \"https://img.example/upload\", \"Body\": \"MultipartFormData\", \"FileFormName\": \"file\"");

// "test.sxcu" is the file name given to fromDocument, as namesAndAcceptedForms does with its own
// paths.
CustomUploader uploaderWith(const QString &members)
{
    return CustomUploader::fromDocument(QStringLiteral("{%1, %2}").arg(base, members).toUtf8(), QStringLiteral("test.sxcu"));
}

HttpResponse reply(int status, const QByteArray &body, HttpHeaders headers = {})
{
    return HttpResponse{status, std::move(headers), body};
}

// The explicit length of 10 keeps all the bytes of the literal. "shot.png" is what {filename}
// yields in replyExpressions.
const UploadPicture picture{QByteArray("\x89PNG-bytes", 10), QStringLiteral("shot.png"), QStringLiteral("image/png")};

} // namespace

class TestCustomUploader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("error");
        // The error column only needs to be part of the message, because refusedDocuments checks
        // with contains.
        const auto row = [](const char *name, const QString &document, const char *error) {
            QTest::newRow(name) << document.toUtf8() << QString::fromUtf8(error);
        };
        const auto with = [](const char *members) { return QStringLiteral("{%1, %2}").arg(base, QLatin1String(members)); };
        row("not JSON", QStringLiteral("{\"Name\": "), "not JSON");
        row("an array", QStringLiteral("[]"), "not a JSON object");
        row("text uploader", with("\"DestinationType\": \"TextUploader, URLShortener\""), "not for images");
        row("GET", with("\"RequestMethod\": \"GET\""), "RequestMethod GET cannot send a picture");
        row("no request URL", QString::fromUtf8("{\"Body\": \"Binary\"}"), "has no RequestURL");
        // Unknown expressions are refused in both the braced form and the older dollar form. The
        // message names the member path, for example Arguments.title.
        row("unknown expression", with("\"Arguments\": {\"title\": \"{select:a|b}\"}"), "Arguments.title: Tesmor does not know the expression {select}");
        row("unknown older expression", with("\"URL\": \"$outputurl$\""), "URL: Tesmor does not know the expression $outputurl$");
        // {json} reads the reply, so it has nothing to read while the request is being built.
        row("reply read in the request", with("\"Headers\": {\"X-Id\": \"{json:id}\"}"), "Headers.X-Id: {json} reads the server's reply");
        row("unclosed", with("\"URL\": \"{json:data.link\""), "URL: {json} is not closed");
        row("argument to filename", with("\"Arguments\": {\"n\": \"{filename:x}\"}"), "{filename} takes no argument");
        row("bad JSON path", with("\"URL\": \"{json:data..link}\""), "argument it cannot use");
        row("bad XML path", with("\"URL\": \"{xml:/a/b[0]}\""), "argument it cannot use");
        // RegexList entries are counted from 1. This list has one entry, so {regex:2} names none.
        row("regex entry missing", with("\"URL\": \"{regex:2|1}\", \"RegexList\": [\"(x)\"]"), "{regex:2} names no entry of RegexList (it has 1)");
        row("regex group missing", with("\"URL\": \"{regex:1|name}\", \"RegexList\": [\"(x)\"]"), "RegexList entry 1 has no group \"name\"");
        row("broken regex", with("\"RegexList\": [\"(x\"]"), "RegexList entry 1:");
        // The picture must go somewhere: a multipart body needs its field name, and a JSON body
        // must contain {input}, which this one lacks.
        row("form without its field", QString::fromUtf8("{\"RequestURL\": \"https://a.example/\", \"Body\": \"MultipartFormData\"}"), "needs FileFormName");
        row("picture never sent", QString::fromUtf8("{\"RequestURL\": \"https://a.example/\", \"Body\": \"JSON\", \"Data\": \"{\\u0022a\\u0022: \\u0022{filename}\\u0022}\"}"),
            "never sends the picture");
        row("unknown body", with("\"Body\": \"Protobuf\""), "Body \"Protobuf\" is none of");
        row("plain http elsewhere", QString::fromUtf8("{\"RequestURL\": \"http://img.example/up\", \"Body\": \"Binary\"}"),
            "plain http:// is taken only for this machine");
        row("ftp", QString::fromUtf8("{\"RequestURL\": \"ftp://img.example/up\", \"Body\": \"Binary\"}"), "is not an https:// address");
        row("bad header name", with("\"Headers\": {\"Bad Name\": \"x\"}"), "is not a header name");
        row("header not text", with("\"Headers\": {\"X\": {\"a\": 1}}"), "Headers.X is not text");
        row("name with a line break", with("\"Name\": \"a\\nb\""), "Name of visible characters");
    }

    void refusedDocuments()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, error);
        // fromDocument reports a refusal by throwing UploaderDocumentError, so returning normally
        // fails the row.
        try {
            CustomUploader::fromDocument(document, QStringLiteral("x.sxcu"));
            QFAIL("the document was taken");
        } catch (const UploaderDocumentError &refused) {
            QVERIFY2(QString::fromUtf8(refused.what()).contains(error), refused.what());
        }
    }

    void namesAndAcceptedForms()
    {
        // A leading UTF-8 byte order mark is accepted, and so is a DestinationType that lists
        // ImageUploader among other types.
        const QByteArray withBom = "\xEF\xBB\xBF{\"RequestURL\": \"https://a.example/\", \"Body\": \"Binary\", "
                                   "\"DestinationType\": \"ImageUploader, TextUploader, FileUploader\"}";
        // With no Name member, the name comes from the file name without its folder and final
        // ".sxcu". Inner dots stay: "/home/u/My host.v2.sxcu" becomes "My host.v2".
        QCOMPARE(CustomUploader::fromDocument(withBom, QStringLiteral("/home/u/My host.v2.sxcu")).name(), QStringLiteral("My host.v2"));
        // A given Name is trimmed of surrounding spaces.
        QCOMPARE(uploaderWith(QString::fromUtf8("\"Name\": \"  Img host  \"")).name(), QStringLiteral("Img host"));
        // Plain http to this machine, when the document says so; a JSON body carrying the picture.
        CustomUploader::fromDocument("{\"RequestURL\": \"http://127.0.0.1:9/up\", \"Body\": \"Binary\"}", QStringLiteral("a"));
        CustomUploader::fromDocument("{\"RequestURL\": \"http://localhost/up\", \"Body\": \"JSON\", \"Data\": \"{\\u0022img\\u0022: \\u0022{input}\\u0022}\"}",
                                     QStringLiteral("a"));
        // Braces of the JSON body and a lone dollar sign are text; a backslash keeps a sign as text.
        uploaderWith(QString::fromUtf8("\"Arguments\": {\"note\": \"costs $5 \\\\$json:x$ {\\u0022a\\u0022}\"}"));
    }

    void replyExpressions_data()
    {
        QTest::addColumn<QString>("members");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("link");
        const QByteArray json = "{\"data\": {\"files\": [{\"url\": \"https://i.example/0\"}, {\"url\": \"https://i.example/1\"}], \"id\": 42}}";
        const QByteArray rootArray = "[{\"link\": \"https://i.example/a\"}]";
        const QByteArray xml = "<?xml version=\"1.0\"?><r:rsp xmlns:r=\"urn:x\"><r:image n=\"1\"><link>https://i.example/x1</link></r:image>"
                               "<r:image n=\"2\" href=\"https://i.example/attr\"><link>https://i.example/x<![CDATA[2]]></link></r:image></r:rsp>";
        const QByteArray text = "OK id=abc123 at https://i.example/t/abc123";
        const auto row = [](const char *name, const char *members, const QByteArray &body, const char *link) {
            QTest::newRow(name) << QString::fromUtf8(members) << body << QString::fromUtf8(link);
        };
        // [1] selects the second element of files, so the link ends in /1.
        row("json path with index", "\"URL\": \"{json:data.files[1].url}\"", json, "https://i.example/1");
        // A leading $ means the root; the number 42 comes out as the text "42".
        row("json path from $", "\"URL\": \"https://i.example/n/{json:$.data.id}\"", json, "https://i.example/n/42");
        row("json root array", "\"URL\": \"{json:[0].link}\"", rootArray, "https://i.example/a");
        row("older json", "\"URL\": \"$json:data.files[0].url$\"", json, "https://i.example/0");
        // Paths match local names, so "rsp" finds r:rsp despite its prefix. The first image's link
        // is x1.
        row("xml absolute", "\"URL\": \"{xml:/rsp/image/link}\"", xml, "https://i.example/x1");
        // [2] is the second image. Its CDATA section joins the surrounding text, giving "x" + "2".
        row("xml anywhere, second", "\"URL\": \"{xml://image[2]/link}\"", xml, "https://i.example/x2");
        row("xml attribute", "\"URL\": \"{xml:/rsp/image[2]/@href}\"", xml, "https://i.example/attr");
        row("older xml", "\"URL\": \"$xml:rsp/image/link/text()$\"", xml, "https://i.example/x1");
        // Group 1 of id=(\w+) in "id=abc123" is abc123.
        row("regex group by number", "\"URL\": \"https://i.example/r/{regex:1|1}\", \"RegexList\": [\"id=(\\\\w+)\"]", text, "https://i.example/r/abc123");
        row("regex group by name", "\"URL\": \"{regex:1|u}\", \"RegexList\": [\"(?<u>https://\\\\S+)\"]", text, "https://i.example/t/abc123");
        // Without a group, the whole match is used.
        row("regex whole match", "\"URL\": \"{regex:1}\", \"RegexList\": [\"https://\\\\S+\"]", text, "https://i.example/t/abc123");
        row("older regex", "\"URL\": \"$regex:1,1$\", \"RegexList\": [\"at (\\\\S+)\"]", text, "https://i.example/t/abc123");
        // The whole reply body is used, trimmed of the leading space and the trailing newline.
        row("response", "\"URL\": \"{response}\"", " https://i.example/whole\n", "https://i.example/whole");
        row("no URL member: the whole answer", "\"Version\": \"13.1.0\"", "https://i.example/bare\n", "https://i.example/bare");
        // The reply has "X-Location"; the lower-case name still finds it.
        row("header", "\"URL\": \"{header:x-location}\"", "", "https://i.example/from-header");
        // {responseurl} gives the request address passed to result, with its query.
        row("request URL", "\"URL\": \"{responseurl}\"", "", "https://img.example/upload?k=v");
        row("older request URL", "\"URL\": \"$responseurl$\"", "", "https://img.example/upload?k=v");
        // {random} with a single choice always yields "x", which keeps the row deterministic.
        row("file name and choice", "\"URL\": \"https://i.example/{filename}/{random:x}\"", "", "https://i.example/shot.png/x");
    }

    void replyExpressions()
    {
        QFETCH(QString, members);
        QFETCH(QByteArray, body);
        QFETCH(QString, link);
        const CustomUploader uploader = uploaderWith(members);
        // Status 201 is used for every row, and a link is still read from it.
        const UploaderResult result = uploader.result(picture, QStringLiteral("https://img.example/upload?k=v"),
                                                      reply(201, body, {{"X-Location", "https://i.example/from-header"}}));
        QCOMPARE(result.link, link);
    }

    void refusedAnswers_data()
    {
        QTest::addColumn<QString>("members");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        const QString errorMember = QString::fromUtf8("\"URL\": \"{json:link}\", \"ErrorMessage\": \"{json:error.message}\"");
        // The ESC control character is dropped from the server's message, and the rest of the text
        // stays.
        QTest::newRow("error status, ErrorMessage") << errorMember << 403 << QByteArray("{\"error\": {\"message\": \"Quota\\u001b[31m exceeded\"}}")
                                                   << QStringLiteral("Quota [31m exceeded");
        // An error status whose body the ErrorMessage cannot read falls back to the status number.
        QTest::newRow("error status, HTML") << errorMember << 502 << QByteArray("<html>Bad gateway</html>") << QStringLiteral("Upload failed (502)");
        QTest::newRow("no link, ErrorMessage") << errorMember << 200 << QByteArray("{\"error\": {\"message\": \"Bad file\"}}")
                                              << QStringLiteral("Bad file");
        QTest::newRow("no link") << QString::fromUtf8("\"URL\": \"{json:link}\"") << 200 << QByteArray("{\"id\": 1}")
                                 << QStringLiteral("The server's reply holds no link");
        QTest::newRow("javascript") << QString::fromUtf8("\"URL\": \"{json:link}\"") << 200 << QByteArray("{\"link\": \"javascript:alert(1)\"}")
                                    << QStringLiteral("The server answered an unusable link");
        QTest::newRow("line break in the link") << QString::fromUtf8("\"URL\": \"{json:link}\"") << 200
                                                << QByteArray("{\"link\": \"https://a.example/x\\nrm -rf ~\"}")
                                                << QStringLiteral("The server answered an unusable link");
        // The body is cut off before its elements close, so the XML path reads no link.
        QTest::newRow("not XML") << QString::fromUtf8("\"URL\": \"{xml:/a/b}\"") << 200 << QByteArray("<a><b>https://x.example/")
                                 << QStringLiteral("The server's reply holds no link");
    }

    void refusedAnswers()
    {
        QFETCH(QString, members);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        try {
            uploaderWith(members).result(picture, QStringLiteral("https://img.example/upload"), reply(status, body));
            QFAIL("the answer was taken");
        } catch (const UploadError &refused) {
            QCOMPARE(QString::fromUtf8(refused.what()), error);
            // The error keeps the reply's status, even 200 for a reply with no usable link.
            QCOMPARE(refused.status(), status);
        }
    }

    // A thumbnail or deletion link that is not a plain web address is left out, the link kept.
    void unusableSideLinksAreDropped()
    {
        const CustomUploader uploader = uploaderWith(
            QString::fromUtf8("\"URL\": \"{json:a}\", \"ThumbnailURL\": \"{json:b}\", \"DeletionURL\": \"{json:c}\""));
        const UploaderResult result = uploader.result(
            picture, {}, reply(200, "{\"a\": \"https://i.example/a\", \"b\": \"file:///etc/passwd\", \"c\": \"https://i.example/del\"}"));
        QCOMPARE(result.link, QStringLiteral("https://i.example/a"));
        QVERIFY(result.thumbnailUrl.isEmpty());
        QCOMPARE(result.deletionUrl, QStringLiteral("https://i.example/del"));
    }

    // Sealed with the vault key; names are unique whatever their case; a file sealed with another
    // key is neither read nor overwritten.
    void sealedStore()
    {
        TestHome home;
        const VaultKey key = VaultKey::generate();
        // Every store in this test gets its key through a provider. Here it is the key generated
        // above, captured by value.
        UploaderStore store(home.dataRoot(), [key] { return key; });
        QCOMPARE(store.load(), UploaderStore::LoadResult::noFile);
        const CustomUploader first = uploaderWith(QString::fromUtf8("\"Name\": \"Host\", \"Headers\": {\"Authorization\": \"Bearer s3cret\"}"));
        QVERIFY(store.upsert(first));
        QVERIFY(store.upsert(uploaderWith(QString::fromUtf8("\"Name\": \"Other\""))));
        // "HOST" matches "Host" regardless of case, so it replaces it: the count stays 2 and the
        // new header value wins.
        QVERIFY(store.upsert(uploaderWith(QString::fromUtf8("\"Name\": \"HOST\", \"Headers\": {\"Authorization\": \"Bearer new\"}"))));
        QFile sealed(store.filePath());
        QVERIFY(sealed.open(QIODevice::ReadOnly));
        // The secret header value must not appear in the file's bytes.
        QVERIFY(!sealed.readAll().contains("s3cret"));
        // Neither group nor others may read the file.
        QCOMPARE(QFileInfo(store.filePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        UploaderStore reader(home.dataRoot(), [key] { return key; });
        QCOMPARE(reader.load(), UploaderStore::LoadResult::loaded);
        QCOMPARE(reader.uploaders().size(), 2);
        // The replaced entry carries the new spelling of its name.
        QCOMPARE(reader.uploaders().first().name(), QStringLiteral("HOST"));
        QVERIFY(reader.find(QStringLiteral("host")));
        QCOMPARE(reader.find(QStringLiteral("host"))->document().value(QLatin1String("Headers"))[QLatin1String("Authorization")].toString(),
                 QStringLiteral("Bearer new"));
        QVERIFY(reader.remove(QStringLiteral("other")));
        QVERIFY(!reader.find(QStringLiteral("Other")));

        const VaultKey otherKey = VaultKey::generate();
        UploaderStore stranger(home.dataRoot(), [otherKey] { return otherKey; });
        // A file sealed with another key is reported as unreadable, not as missing.
        QCOMPARE(stranger.load(), UploaderStore::LoadResult::unreadable);
        QVERIFY(stranger.upsert(first));
        // Saving under the other key still succeeds. The unreadable file is set aside under one
        // "unreadable-" name, not overwritten.
        QCOMPARE(QDir(home.dataRoot()).entryList({QStringLiteral("uploaders.enc.unreadable-*")}).size(), 1);
    }
};

// Creates a QCoreApplication and runs every slot in this class.
QTEST_GUILESS_MAIN(TestCustomUploader)
#include "tst_customuploader.moc"
