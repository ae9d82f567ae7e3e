#include "crypto/AESGCMBox.h"

#include "crypto/VaultError.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace tesmor::AESGCMBox {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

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
    std::memmove(out.data() + headerSize + nonceSize, out.constData(), size_t(length));
    std::copy(magic, magic + 4, out.data());
    out[4] = version;
    std::copy(nonce.begin(), nonce.end(), out.data() + headerSize);

    auto context = newContext();
    unsigned char *cipherText = bytes(out) + headerSize + nonceSize;
    int written = 0;
    int finalWritten = 0;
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
    if (RAND_bytes(bytes(nonce), nonceSize) != 1)
        throw VaultError(VaultError::Code::corrupt);
    return sealWithNonce(std::move(plaintext), key, nonce);
}

QByteArray open(QByteArray container, const VaultKey &key)
{
    if (container.size() < headerSize + 1 || !container.startsWith(magic) || container[4] != version)
        throw VaultError(VaultError::Code::corrupt);
    if (container.size() < overhead)
        throw CryptoError("The sealed data is too short");

    QByteArray tag = container.right(tagSize);
    const int cipherLength = int(container.size()) - overhead;
    // Decrypted where it stands: a vault of a hundred megabytes needs no second buffer.
    unsigned char *nonce = bytes(container) + headerSize;
    unsigned char *text = nonce + nonceSize;

    auto context = newContext();
    int written = 0;
    int finalWritten = 0;
    const bool ready = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1
        && (cipherLength == 0 || EVP_DecryptUpdate(context.get(), text, &written, text, cipherLength) == 1)
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, bytes(tag)) == 1;
    if (!ready)
        throw CryptoError("The cipher could not be set up");
    if (EVP_DecryptFinal_ex(context.get(), text + written, &finalWritten) != 1)
        throw CryptoError("The sealed data failed authentication");
    // Header, nonce and tag dropped: taking bytes off the front only moves where the array begins.
    container.truncate(headerSize + nonceSize + cipherLength);
    container.remove(0, headerSize + nonceSize);
    return container;
}

} // namespace tesmor::AESGCMBox
