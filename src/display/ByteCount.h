#pragma once

#include <QString>

namespace tesmor {

// A byte count in bytes, or decimal kilobytes, megabytes or gigabytes ("3 bytes", "2 KB", "1.5 MB",
// "1.02 GB").
QString formatByteCount(qint64 bytes);

} // namespace tesmor
