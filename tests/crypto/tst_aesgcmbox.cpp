/*
 * Checks the AES-GCM container code against fixed vectors, fresh nonces, in-place opening and
 * rejection of altered, short or foreign buffers. The tests build containers by hand as a
 * five-byte header, a 12-byte nonce, then ciphertext followed by a 16-byte tag, and compare them
 * with what seal and sealWithNonce produce. openFailure sorts each open attempt into none, corrupt
 * or crypto, so every case states which error family it expects: a VaultError coded corrupt for
 * header problems, or a CryptoError for anything the tag catches.
 */
#include "crypto/AESGCMBox.h"
#include "crypto/VaultError.h"

#include <QTest>

using namespace tesmor;

namespace {

VaultKey keyFromHex(const char *hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    // The vectors give keys as hex, so 64 hex digits become the 32 raw bytes handed to fromBytes.
    return VaultKey::fromBytes(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()));
}

enum class Failure { none, corrupt, crypto };

Failure openFailure(const QByteArray &container, const VaultKey &key)
{
    try {
        AESGCMBox::open(container, key);
        return Failure::none;
    } catch (const VaultError &error) {
        // A VaultError with any code other than corrupt comes back as none, so any comparison
        // against corrupt or crypto fails on it.
        return error.code() == VaultError::Code::corrupt ? Failure::corrupt : Failure::none;
    } catch (const CryptoError &) {
        return Failure::crypto;
    }
}

} // namespace

class TestAESGCMBox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // NIST GCM test vectors (256-bit key, 96-bit IV, no associated data) wrapped in the container.
    void knownAnswers_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QByteArray>("cipherAndTag");
        QTest::newRow("zero key, empty") << QByteArray(64, '0') << QByteArray(24, '0') << QByteArray()
                                         << QByteArray("530f8afbc74536b9a963b4f1c4cb738b");
        QTest::newRow("zero key, one block")
            << QByteArray(64, '0') << QByteArray(24, '0') << QByteArray(32, '0')
            << QByteArray("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
        QTest::newRow("four blocks")
            << QByteArray("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308")
            << QByteArray("cafebabefacedbaddecaf888")
            << QByteArray("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255")
            << QByteArray("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                          "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
                          "b094dac5d93471bdec1a502270e3cc6c");
    }

    void knownAnswers()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, plaintext);
        QFETCH(QByteArray, cipherAndTag);
        const VaultKey vaultKey = keyFromHex(key.constData());
        // The container is assembled by hand so both directions are checked: opening it must yield
        // the plaintext, and sealing with the same nonce must reproduce it byte for byte.
        const QByteArray container =
            QByteArray("QNLR\x01", 5) + QByteArray::fromHex(nonce) + QByteArray::fromHex(cipherAndTag);
        QCOMPARE(AESGCMBox::open(container, vaultKey), QByteArray::fromHex(plaintext));
        QCOMPARE(AESGCMBox::sealWithNonce(QByteArray::fromHex(plaintext), vaultKey, QByteArray::fromHex(nonce)),
                 container);
    }

    void sealsWithFreshNonces()
    {
        const VaultKey key = VaultKey::generate();
        const QByteArray empty = AESGCMBox::seal({}, key);
        // 5 header bytes plus 12 nonce bytes plus 16 tag bytes make 33 when there is no plaintext.
        QCOMPARE(empty.size(), 33);
        QCOMPARE(AESGCMBox::open(empty, key), QByteArray());

        const QByteArray first = AESGCMBox::seal("clip", key);
        const QByteArray second = AESGCMBox::seal("clip", key);
        // Two seals of the same text must differ because each draws its own nonce.
        QVERIFY(first != second);
        QCOMPARE(AESGCMBox::open(first, key), QByteArray("clip"));
        QCOMPARE(AESGCMBox::open(second, key), QByteArray("clip"));

        // A container the caller keeps stays sealed; one handed over is opened in its own buffer.
        QByteArray shared = first;
        // shared is an implicitly shared copy of first, so opening the moved-in copy must leave
        // first intact, and first must still open afterwards.
        QCOMPARE(AESGCMBox::open(std::move(shared), key), QByteArray("clip"));
        QCOMPARE(AESGCMBox::open(first, key), QByteArray("clip"));
        QByteArray own = AESGCMBox::seal("a longer clip", key);
        const char *sealedAt = own.constData();
        const QByteArray opened = AESGCMBox::open(std::move(own), key);
        QCOMPARE(opened, QByteArray("a longer clip"));
        // The plaintext starts where the ciphertext began, right after the header and nonce, which
        // shows the moved-in buffer was reused.
        QCOMPARE(opened.constData(), sealedAt + AESGCMBox::headerSize + AESGCMBox::nonceSize);
    }

    // Every byte of a sealed container matters: the header by value, the rest through the tag.
    void everyTamperFails()
    {
        const VaultKey key = VaultKey::generate();
        const QByteArray container = AESGCMBox::seal("the quick brown fox", key);
        for (qsizetype byte = 0; byte < container.size(); ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray tampered = container;
                // One bit per case: "the quick brown fox" gives 5 + 12 + 19 + 16 = 52 bytes, so
                // 416 flips.
                tampered[byte] = char(tampered[byte] ^ (1 << bit));
                // Header bytes are checked by value and give corrupt; nonce, ciphertext and tag
                // bytes are caught only by the tag check and give crypto.
                const Failure expected = byte < AESGCMBox::headerSize ? Failure::corrupt : Failure::crypto;
                if (openFailure(tampered, key) != expected)
                    QFAIL(qPrintable(QStringLiteral("byte %1 bit %2 was not caught").arg(byte).arg(bit)));
            }
        }
        // The untouched container under a different key must fail the tag check too.
        QCOMPARE(openFailure(container, VaultKey::generate()), Failure::crypto);
    }

    void shortOrForeignBuffers_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("failure");
        QTest::newRow("empty") << QByteArray() << int(Failure::corrupt);
        // A valid header with no body is still reported as corrupt, while a sixth byte turns it
        // into a tag failure in the next rows.
        QTest::newRow("five bytes") << QByteArray("QNLR\x01", 5) << int(Failure::corrupt);
        QTest::newRow("version 2") << QByteArray("QNLR\x02", 5) + QByteArray(40, 'x') << int(Failure::corrupt);
        QTest::newRow("other magic") << QByteArray("QNLX\x01", 5) + QByteArray(40, 'x') << int(Failure::corrupt);
        QTest::newRow("header only and one byte") << QByteArray("QNLR\x01x", 6) << int(Failure::crypto);
        // 5 + 27 = 32 bytes, one under the 33 an empty seal takes, and it fails as crypto, not
        // corrupt.
        QTest::newRow("body one byte short of nonce and tag")
            << QByteArray("QNLR\x01", 5) + QByteArray(27, 'x') << int(Failure::crypto);
    }

    void shortOrForeignBuffers()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(int, failure);
        QCOMPARE(int(openFailure(buffer, VaultKey::generate())), failure);
    }

    void truncationFails()
    {
        const VaultKey key = VaultKey::generate();
        const QByteArray container = AESGCMBox::seal(QByteArray(100, 'a'), key);
        // chopped(1) cuts the last tag byte and appending a byte moves where the tag ends; both
        // must fail the tag check rather than return data.
        QCOMPARE(openFailure(container.chopped(1), key), Failure::crypto);
        QCOMPARE(openFailure(container + 'x', key), Failure::crypto);
    }
};

QTEST_GUILESS_MAIN(TestAESGCMBox)
#include "tst_aesgcmbox.moc"
