/*
 * Checks the two text-scanning helpers of XMLBits against small XML strings, with one data row per
 * rule. value returns the inner text of the first element with the tag, or no value when there is
 * none. blocks returns each whole element with the tag, in document order. Both match the tag name
 * whole and regardless of case, accept attributes on the opening tag, and skip self-closed
 * elements.
 */
#include "storage/clients/s3/XMLBits.h"

#include <QTest>

using namespace tesmor;

class XMLBitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void value_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first of several") << QStringLiteral("<a><Key>one</Key><Key>two</Key></a>")
                                          << QStringLiteral("Key") << true << QStringLiteral("one");
        QTest::newRow("tag case ignored") << QStringLiteral("<Key>k</Key>") << QStringLiteral("key") << true
                                          << QStringLiteral("k");
        QTest::newRow("attributes on the opening tag")
            << QStringLiteral("<Name xml:lang=\"en\">box</Name>") << QStringLiteral("Name") << true << QStringLiteral("box");
        // Only &amp;, &lt; and &gt; are decoded, and only once: "&amp;lt;" becomes "&lt;", not
        // "<". &quot; and &#38; stay as written.
        QTest::newRow("three entities, one pass")
            << QStringLiteral("<Message>a &amp; b &lt;c&gt; &amp;lt; &quot;q&quot; &#38;</Message>")
            << QStringLiteral("Message") << true << QStringLiteral("a & b <c> &lt; &quot;q&quot; &#38;");
        // Only white space around the text is trimmed, "\r\n" included; line breaks inside the
        // text stay, as the next row shows.
        QTest::newRow("outer white space and line breaks") << QStringLiteral("<Code>\n  NoSuchKey \r\n</Code>")
                                                           << QStringLiteral("Code") << true << QStringLiteral("NoSuchKey");
        QTest::newRow("spanning lines") << QStringLiteral("<Message>line one\nline two</Message>")
                                        << QStringLiteral("Message") << true << QStringLiteral("line one\nline two");
        // Child elements are not parsed; the inner markup comes back as plain text.
        QTest::newRow("nested elements stay raw")
            << QStringLiteral("<Owner><ID>1</ID></Owner>") << QStringLiteral("Owner") << true << QStringLiteral("<ID>1</ID>");
        // The tag must match the whole element name, so "Key" does not find "<KeyCount>".
        QTest::newRow("longer tag name that begins alike")
            << QStringLiteral("<KeyCount>3</KeyCount>") << QStringLiteral("Key") << false << QString();
        QTest::newRow("missing") << QStringLiteral("<a/>") << QStringLiteral("Key") << false << QString();
        // An empty element is found and gives an empty string, unlike the self-closed one below,
        // which counts as absent.
        QTest::newRow("empty element") << QStringLiteral("<Key></Key>") << QStringLiteral("Key") << true << QString();
        QTest::newRow("self-closed is no value") << QStringLiteral("<NextMarker />") << QStringLiteral("NextMarker")
                                                 << false << QString();
    }
    void value()
    {
        QFETCH(QString, xml);
        QFETCH(QString, tag);
        QFETCH(bool, found);
        QFETCH(QString, expected);
        const auto result = XMLBits::value(xml, tag);
        // found is compared first, so the value is dereferenced only when it is present.
        QCOMPARE(result.has_value(), found);
        if (found)
            QCOMPARE(*result, expected);
    }

    void blocks_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QStringList>("expected");
        // "Buckets" is not "Bucket", and "BlobPrefix" in the next row is not "Blob". Each block
        // runs from its opening tag to its own closing tag, with line breaks kept.
        QTest::newRow("in order, containers excluded")
            << QStringLiteral("<Buckets><Bucket><Name>a</Name></Bucket><Bucket>\n<Name>b</Name></Bucket></Buckets>")
            << QStringLiteral("Bucket")
            << QStringList{QStringLiteral("<Bucket><Name>a</Name></Bucket>"), QStringLiteral("<Bucket>\n<Name>b</Name></Bucket>")};
        QTest::newRow("Blob is neither Blobs nor BlobPrefix")
            << QStringLiteral("<Blobs><BlobPrefix><Name>d/</Name></BlobPrefix><Blob><Name>f</Name></Blob></Blobs>")
            << QStringLiteral("Blob") << QStringList{QStringLiteral("<Blob><Name>f</Name></Blob>")};
        // The closing tag may differ in case from the opening one, and the block is returned
        // exactly as written.
        QTest::newRow("attributes and case")
            << QStringLiteral("<contents kind=\"x\">1</CONTENTS>") << QStringLiteral("Contents")
            << QStringList{QStringLiteral("<contents kind=\"x\">1</CONTENTS>")};
        QTest::newRow("self-closed skipped")
            << QStringLiteral("<Blob/><Blob />x<Blob>y</Blob>") << QStringLiteral("Blob")
            << QStringList{QStringLiteral("<Blob>y</Blob>")};
        // An element left open stops the scan, but the blocks already found are kept.
        QTest::newRow("unclosed ends the search")
            << QStringLiteral("<Blob>a</Blob><Blob>b") << QStringLiteral("Blob") << QStringList{QStringLiteral("<Blob>a</Blob>")};
        // An opening tag that never reaches ">" yields nothing.
        QTest::newRow("opening tag cut off") << QStringLiteral("<Blob") << QStringLiteral("Blob") << QStringList{};
        QTest::newRow("none") << QStringLiteral("<ListAllMyBucketsResult/>") << QStringLiteral("Bucket") << QStringList{};
    }
    void blocks()
    {
        QFETCH(QString, xml);
        QFETCH(QString, tag);
        QFETCH(QStringList, expected);
        QCOMPARE(XMLBits::blocks(xml, tag), expected);
    }
};

QTEST_GUILESS_MAIN(XMLBitsTest)
#include "tst_xmlbits.moc"
