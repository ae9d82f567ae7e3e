// The control connection's reading: line splitting with its length limit, reply ends and codes,
// the passive-mode reply. The input is read as a stream split at arbitrary points.
#include "storage/clients/ftp/FtpProtocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace tesmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the size of the reads, the second a small line limit now and then.
    const qsizetype readSize = 1 + data[0];
    ftp::LineSplitter splitter(data[1] < 16 ? qsizetype(data[1]) * 8 : ftp::maxReplyLineBytes);
    const char *bytes = reinterpret_cast<const char *>(data) + 2;
    qsizetype left = qsizetype(size) - 2;
    QString first;
    try {
        while (left > 0) {
            const qsizetype chunk = std::min(readSize, left);
            splitter.append(QByteArrayView(bytes, chunk));
            bytes += chunk;
            left -= chunk;
            while (const std::optional<QByteArray> line = splitter.takeLine()) {
                const QString text = QString::fromUtf8(*line);
                if (first.isNull())
                    first = text;
                if (ftp::endsReply(first, text)) {
                    ftp::replyCode(text);
                    ftp::parsePassiveReply(text);
                    first = QString();
                }
            }
        }
    } catch (const ftp::ServerSentTooMuch &) {
        // The expected end of an overlong line.
    }
    return 0;
}
