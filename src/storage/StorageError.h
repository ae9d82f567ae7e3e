#pragma once

#include <QString>

#include <stdexcept>

namespace tesmor {

// The storage clients' error: what() is the text shown to the user, usually the server's own.
class StorageError : public std::runtime_error {
public:
    explicit StorageError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// A transfer stopped because its owner asked; the job shows this text.
class TransferCancelled : public StorageError {
public:
    TransferCancelled() : StorageError(QStringLiteral("Cancelled")) {}
    // A cancel with something to add, such as a partial file that could not be removed.
    explicit TransferCancelled(const QString &message) : StorageError(message) {}
};

} // namespace tesmor
