#pragma once

// Shared by the history tests and vault_writer: the key the fixtures under data/history and the
// crash test are sealed with (bytes 0xA0, 0xA1, ... 0xBF), a digest that names a history by its
// records' ids, order and pins, which the crash writer prints and the test compares, and the vault
// document as releases before the binary form wrote it.
#include "crypto/VaultKey.h"
#include "history/HistoryItem.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

inline tesmor::VaultKey testVaultKey()
{
    unsigned char bytes[tesmor::VaultKey::size];
    for (std::size_t i = 0; i < tesmor::VaultKey::size; ++i)
        bytes[i] = static_cast<unsigned char>(0xA0 + i);
    return tesmor::VaultKey::fromBytes(bytes, tesmor::VaultKey::size);
}

inline QByteArray historyDigest(const QList<tesmor::HistoryItem> &items)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const tesmor::HistoryItem &item : items)
        hash.addData(item.id.toByteArray(QUuid::WithoutBraces) + (item.pinned ? "p" : "-"));
    return hash.result().toHex();
}

inline QByteArray olderVaultDocument(const QList<tesmor::HistoryItem> &items, quint64 generation = 0)
{
    QJsonArray records;
    for (const tesmor::HistoryItem &item : items)
        records.append(tesmor::VaultPayload::toJson(item));
    QJsonObject document{{QStringLiteral("items"), records}};
    if (generation > 0)
        document.insert(QStringLiteral("generation"), qint64(generation));
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}
