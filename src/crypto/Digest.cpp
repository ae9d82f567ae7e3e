#include "crypto/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace tesmor::Digest {

struct Sha256Stream::State {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
};

Sha256Stream::Sha256Stream() : m_state(new State)
{
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256Stream::~Sha256Stream()
{
    EVP_MD_CTX_free(m_state->context);
    delete m_state;
}

void Sha256Stream::add(const char *data, qsizetype length)
{
    if (length > 0)
        EVP_DigestUpdate(m_state->context, data, size_t(length));
}

QByteArray Sha256Stream::finish()
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, reinterpret_cast<unsigned char *>(digest.data()), &length);
    digest.resize(int(length));
    return digest;
}

QByteArray sha256(const QByteArray &data)
{
    Sha256Stream stream;
    stream.add(data.constData(), data.size());
    return stream.finish();
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(sha256(data).toHex());
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &data)
{
    QByteArray mac(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char *>(data.constData()),
         size_t(data.size()), reinterpret_cast<unsigned char *>(mac.data()), &length);
    mac.resize(int(length));
    return mac;
}

} // namespace tesmor::Digest
