// Listings in MLSD and Unix form, in any mix: no crash, no hang, and never "." or ".." as an
// entry; the name check the client applies afterwards runs over every name too.
#include "storage/clients/ftp/FtpListingParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tesmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const RemoteItem &item : ftp::parseListing(text, QStringLiteral("/folder"))) {
        if (item.name == QLatin1String(".") || item.name == QLatin1String(".."))
            std::abort();
        isAddressableName(item.name, NameSeparators::slashAndBackslash);
    }
    return 0;
}
