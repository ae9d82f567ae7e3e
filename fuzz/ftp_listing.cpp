// Listings in MLSD and Unix form, in any mix; every entry that comes out must be addressable
// once the client has left out the names it cannot use.
#include "storage/clients/ftp/FtpListingParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tesmor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const RemoteItem &item : ftp::parseListing(text, QStringLiteral("/folder"))) {
        if (item.name == QLatin1String(".") || item.name == QLatin1String("..") || item.size < 0)
            std::abort();
        isAddressableName(item.name, NameSeparators::slashAndBackslash);
    }
    return 0;
}
