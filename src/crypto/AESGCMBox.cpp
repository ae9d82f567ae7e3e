/*
 * Seals and opens byte buffers with AES-256-GCM through OpenSSL, in a container of header (magic
 * and version), nonce, ciphertext and tag. seal draws a random nonce and hands off to
 * sealWithNonce, which encrypts inside the caller's buffer. open calls openInPlace, which checks
 * the header and authenticates while decrypting over the ciphertext, then trims the buffer down to
 * the plaintext.
 */
#include "crypto/AESGCMBox.h"

#include "crypto/VaultError.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace tesmor::AESGCMBox {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The context is freed by EVP_CIPHER_CTX_free on every exit path, including the throws below.
CipherContext newContext()
{
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

auto bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

auto bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

} // namespace

QByteArray sealWithNonce(QByteArray plaintext, const VaultKey &key, const QByteArray &nonce)
{
    // Sealed in place: a whole history is a hundred megabytes, which need not be held twice.
    const qsizetype length = plaintext.size();
    QByteArray out = std::move(plaintext);
    out.resize(overhead + length);
    // memmove rather than memcpy, because the plaintext is shifted right within its own buffer and
    // the two ranges overlap; the tag later fills the bytes past the ciphertext.
    std::memmove(out.data() + headerSize + nonceSize, out.constData(), size_t(length));
    std::copy(magic, magic + 4, out.data());
    out[4] = version;
    std::copy(nonce.begin(), nonce.end(), out.data() + headerSize);

    auto context = newContext();
    unsigned char *cipherText = bytes(out) + headerSize + nonceSize;
    int written = 0;
    int finalWritten = 0;
    // Each step runs only if the previous one succeeded, and a nonce of the wrong size fails
    // before any cipher call. GCM writes nothing at final, so the tag goes at cipherText + length.
    const bool ok = nonce.size() == nonceSize && context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytes(nonce)) == 1
        && (length == 0 || EVP_EncryptUpdate(context.get(), cipherText, &written, cipherText, int(length)) == 1)
        && EVP_EncryptFinal_ex(context.get(), cipherText + written, &finalWritten) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, cipherText + length) == 1;
    if (!ok)
        throw VaultError(VaultError::Code::corrupt);
    return out;
}

QByteArray seal(QByteArray plaintext, const VaultKey &key)
{
    QByteArray nonce(nonceSize, Qt::Uninitialized);
    // A failed random draw throws instead of sealing with an unset nonce.
    if (RAND_bytes(bytes(nonce), nonceSize) != 1)
        throw VaultError(VaultError::Code::corrupt);
    return sealWithNonce(std::move(plaintext), key, nonce);
}

QByteArrayView openInPlace(std::span<char> container, const VaultKey &key)
{
    const QByteArrayView sealed(container.data(), qsizetype(container.size()));
    // A wrong magic or version is reported as corrupt, while a valid header on too short a buffer
    // is reported as a CryptoError.
    if (sealed.size() < headerSize + 1 || !sealed.startsWith(magic) || sealed[4] != version)
        throw VaultError(VaultError::Code::corrupt);
    if (sealed.size() < overhead)
        throw CryptoError("The sealed data is too short");

    auto *nonce = reinterpret_cast<unsigned char *>(container.data()) + headerSize;
    unsigned char *text = nonce + nonceSize;
    // For example, a container of overhead + 10 bytes holds 10 bytes of ciphertext, followed by
    // the tag.
    const int cipherLength = int(sealed.size()) - overhead;
    unsigned char *tag = text + cipherLength;

    auto context = newContext();
    int written = 0;
    int finalWritten = 0;
    const bool ready = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1
        && (cipherLength == 0 || EVP_DecryptUpdate(context.get(), text, &written, text, cipherLength) == 1)
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag) == 1;
    if (!ready)
        throw CryptoError("The cipher could not be set up");
    if (EVP_DecryptFinal_ex(context.get(), text + written, &finalWritten) != 1)
        throw CryptoError("The sealed data failed authentication");
    // The view points into the caller's buffer, which now holds plaintext, and is valid only as
    // long as that buffer.
    return {reinterpret_cast<const char *>(text), cipherLength};
}

QByteArray open(QByteArray container, const VaultKey &key)
{
    // Decrypted where it stands: a vault of a hundred megabytes needs no second buffer.
    const QByteArrayView plain = openInPlace(std::span(container.data(), size_t(container.size())), key);
    // start is the plaintext's offset, past header and nonce; truncating first drops the tag, then
    // remove drops the front.
    const qsizetype start = plain.data() - container.constData();
    // Taking bytes off the front only moves where the array begins.
    container.truncate(start + plain.size());
    container.remove(0, start);
    return container;
}

} // namespace tesmor::AESGCMBox
