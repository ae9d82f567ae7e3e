// The element extraction the S3 and Azure clients apply to listing and error replies.
#include "storage/clients/s3/XMLBits.h"

#include <cstddef>
#include <cstdint>

using namespace tesmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &block : XMLBits::blocks(xml, QStringLiteral("Contents"))) {
        XMLBits::value(block, QStringLiteral("Key"));
        XMLBits::value(block, QStringLiteral("Size"));
    }
    XMLBits::value(xml, QStringLiteral("NextContinuationToken"));
    XMLBits::value(xml, QStringLiteral("Message"));
    return 0;
}
