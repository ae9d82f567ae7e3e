#pragma once

#include "crypto/VaultKey.h"

#include <QByteArray>
#include <QByteArrayView>

#include <span>

namespace tesmor::AESGCMBox {

// The sealed container: "QNLR", version 0x01, 12-byte nonce, AES-256-GCM ciphertext, 16-byte tag.
// No associated data: the header is checked by value only.
inline constexpr char magic[] = "QNLR";
inline constexpr char version = 0x01;
inline constexpr int headerSize = 5;
inline constexpr int nonceSize = 12;
inline constexpr int tagSize = 16;
inline constexpr int overhead = headerSize + nonceSize + tagSize; // 33

// A fresh random nonce per call. Throws VaultError(corrupt) only if the cipher cannot run. A
// plaintext handed over with std::move is sealed in its own buffer.
QByteArray seal(QByteArray plaintext, const VaultKey &key);

// Throws VaultError(corrupt) for a buffer under 6 bytes or a wrong header, CryptoError for a
// body too short to hold nonce and tag, a wrong key or altered bytes. A container handed over
// with std::move is opened in its own buffer, which the plaintext then shares.
QByteArray open(QByteArray container, const VaultKey &key);
// The same over bytes the caller owns, decrypted where they stand; answers the plaintext within
// them (on a failure they hold neither the sealed bytes nor a plaintext).
QByteArrayView openInPlace(std::span<char> container, const VaultKey &key);

// Sealing with a caller-chosen nonce, for known-answer tests only.
QByteArray sealWithNonce(QByteArray plaintext, const VaultKey &key, const QByteArray &nonce);

} // namespace tesmor::AESGCMBox
