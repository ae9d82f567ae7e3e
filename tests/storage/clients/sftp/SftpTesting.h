#pragma once

// What the SFTP client tests share: the failure an operation reports and a file's bytes.
#include "storage/StorageError.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

namespace sftp_testing {

// The text of the StorageError that `operation` throws; empty when it throws nothing.
inline QString failureOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const tesmor::StorageError &error) {
        return error.message();
    }
    return {};
}

// A file's bytes; empty when it cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace sftp_testing
