/*
 * Builds the browser's messages. describe() rethrows a stored exception to read it: a
 * std::exception gives its what() text as UTF-8, anything else gives "Unknown error". quoted() and
 * refusedNameText() wrap a name's displayName form in curly quotes.
 */
#include "browser/BrowserTexts.h"

#include "storage/DisplayName.h"

namespace tesmor {

QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString quoted(const QString &name)
{
    return QStringLiteral("“") + displayName(name) + QStringLiteral("”");
}

QString refusedNameText(const QString &name)
{
    return QStringLiteral("Refused: “%1” is not a plain file name").arg(displayName(name));
}

} // namespace tesmor
