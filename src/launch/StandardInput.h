#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tesmor {

// The most a command takes from standard input.
constexpr qint64 maxInputBytes = 8 * 1024 * 1024;

// All of standard input, read to its end; nullopt (with the reason on stderr) when it cannot be
// read or holds more than maxInputBytes.
std::optional<QByteArray> readStandardInput();

// A memory file holding `bytes`, positioned at its start (close-on-exec); -1 on failure.
int memoryFileWith(QByteArrayView bytes);

// Makes `bytes` the process's standard input from here on; false when that fails.
bool replaceStandardInput(QByteArrayView bytes);

} // namespace tesmor
