#pragma once

#include "history/ClipText.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace tesmor {

enum class ClipKind { text, image };

// One clipboard record. Image bytes are not part of it: they live in their own sealed file,
// named by imageFilename.
struct HistoryItem {
    QUuid id;
    ClipKind kind = ClipKind::text;
    QDateTime createdAt;
    std::optional<QString> bundleId;
    std::optional<QString> appName;
    std::optional<ClipText> text;
    std::optional<QString> imageFilename;
    std::optional<qint64> imageWidth;
    std::optional<qint64> imageHeight;
    // For the link of an upload: the address that deletes the upload, where the host gave one.
    std::optional<QString> deletionUrl;
    qint64 byteSize = 0;
    QString contentHash;
    // Kept for good: never pruned by the size or age limit, listed before the other clips.
    bool pinned = false;

    // One-line label: "Image: W×H (size)", or the folded text cut to 72 characters with "…".
    QString displayTitle() const;
    // What the overlay filter matches: title, app name, bundle id and the full text.
    QString searchBlob() const;
    // The text as a QString, empty for an image: for one clip at a time (the clipboard, a preview).
    QString textString() const { return text ? text->toString() : QString(); }

    bool operator==(const HistoryItem &) const = default;
};

// Content hash: SHA-256 as 64 lower-case hexadecimal digits.
QString contentHash(const QByteArray &content);

// A record in the JSON form: what `history list --json` prints, and how releases before the binary
// vault (VaultPayload.h) stored it. fromJson throws VaultError(corrupt) for a missing or mistyped
// required member, or an unknown kind.
namespace VaultPayload {
QJsonObject toJson(const HistoryItem &item);
HistoryItem fromJson(const QJsonValue &value);
} // namespace VaultPayload

} // namespace tesmor

Q_DECLARE_METATYPE(tesmor::HistoryItem)
