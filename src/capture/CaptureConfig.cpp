/*
 * Reads capture and upload settings from a QSettings on every call and fills in defaults where
 * they are blank. Each getter goes through setting(), which turns a value QSettings split at
 * commas back into one text and trims it; uploadKey alone can fall back to a second INI file. The
 * screenshot command is the configured line split by splitCommandLine, or the first entry of a
 * fixed table whose program is on PATH; window mode fills in the window id or drops tools that
 * need it. A command line that cannot be split or an unknown format throws instead of falling
 * back.
 */
#include "capture/CaptureConfig.h"

#include "capture/CaptureTarget.h"
#include "platform/RegionCapture.h"
#include "storage/ShareLink.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace tesmor {

namespace {

// Used by jpegQuality when the setting is missing, not a number, or outside 1 to 100.
constexpr int defaultJpegQuality = 82;
// Tried first below the executable's ../share and then in the generic data folders.
const QString defaultsRelativePath = QStringLiteral("tesmor/defaults.conf");

// The region tools tried in this order when nothing is configured; "{file}" is the PNG path.
const QList<QStringList> knownTools = {
    {QStringLiteral("spectacle"), QStringLiteral("-r"), QStringLiteral("-b"), QStringLiteral("-n"),
     QStringLiteral("-o"), QStringLiteral("{file}")},
    {QStringLiteral("gnome-screenshot"), QStringLiteral("-a"), QStringLiteral("-f"), QStringLiteral("{file}")},
    {QStringLiteral("maim"), QStringLiteral("-s"), QStringLiteral("-u"), QStringLiteral("-f"), QStringLiteral("png"),
     QStringLiteral("{file}")},
    {QStringLiteral("scrot"), QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("{file}")},
};

// The same tools taking the whole screen, then the active window; "{window}" is its X11 id, and a
// tool that needs it is skipped while it is unknown.
const QList<QStringList> screenTools = {
    {QStringLiteral("spectacle"), QStringLiteral("-f"), QStringLiteral("-b"), QStringLiteral("-n"),
     QStringLiteral("-o"), QStringLiteral("{file}")},
    {QStringLiteral("gnome-screenshot"), QStringLiteral("-f"), QStringLiteral("{file}")},
    {QStringLiteral("maim"), QStringLiteral("-u"), QStringLiteral("-f"), QStringLiteral("png"), QStringLiteral("{file}")},
    {QStringLiteral("scrot"), QStringLiteral("-o"), QStringLiteral("{file}")},
};
// toolCommand filters only entries that contain "{window}"; the other entries are used whatever
// the window id is.
const QList<QStringList> windowTools = {
    {QStringLiteral("spectacle"), QStringLiteral("-a"), QStringLiteral("-b"), QStringLiteral("-n"),
     QStringLiteral("-o"), QStringLiteral("{file}")},
    {QStringLiteral("gnome-screenshot"), QStringLiteral("-w"), QStringLiteral("-f"), QStringLiteral("{file}")},
    {QStringLiteral("maim"), QStringLiteral("-u"), QStringLiteral("-f"), QStringLiteral("png"), QStringLiteral("-i"),
     QStringLiteral("{window}"), QStringLiteral("{file}")},
    {QStringLiteral("scrot"), QStringLiteral("-u"), QStringLiteral("-o"), QStringLiteral("{file}")},
};

// The order of the table is the priority; only the first word, the program, is looked up on PATH.
// Gives none when no program is found.
std::optional<QStringList> firstInstalled(const QList<QStringList> &tools)
{
    for (const QStringList &tool : tools) {
        if (!QStandardPaths::findExecutable(tool.first()).isEmpty())
            return tool;
    }
    return std::nullopt;
}

// A value of the settings file as text. QSettings reads an unquoted value with commas as a list;
// the commas belong to the text.
QString textOf(const QVariant &value)
{
    // Example: an unquoted value a,b reads as the list {"a","b"} and comes back as "a,b".
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

} // namespace

// Example: shot -o '{file} x' "a\"b" gives the words shot, -o, {file} x and a"b.
std::optional<QStringList> splitCommandLine(const QString &line)
{
    QStringList words;
    QString word;
    // inWord is kept apart from word.isEmpty() so that a quoted empty word survives: a '' b gives
    // ["a", "", "b"].
    bool inWord = false;
    enum class Quote { none, single, doubled } quote = Quote::none;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        switch (quote) {
        case Quote::single:
            if (c == QLatin1Char('\''))
                quote = Quote::none;
            else
                word += c;
            continue;
        case Quote::doubled:
            if (c == QLatin1Char('"')) {
                quote = Quote::none;
            } else if (c == QLatin1Char('\\') && i + 1 < line.size()
                       && QStringLiteral("\"\\$`").contains(line.at(i + 1))) {
                word += line.at(++i);
            } else {
                word += c;
            }
            continue;
        case Quote::none:
            break;
        }
        // Only space, tab and newline separate words; any other character, a carriage return
        // included, becomes part of the word.
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inWord)
                words.append(std::exchange(word, QString()));
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == QLatin1Char('\''))
            quote = Quote::single;
        else if (c == QLatin1Char('"'))
            quote = Quote::doubled;
        else if (c == QLatin1Char('\\')) {
            // A backslash outside quotes keeps the next character as it is, a newline included; a
            // backslash at the end rejects the whole line.
            if (++i == line.size())
                return std::nullopt;
            word += line.at(i);
        } else {
            word += c;
        }
    }
    // An open quote rejects the whole line rather than returning the words read so far.
    if (quote != Quote::none)
        return std::nullopt;
    if (inWord)
        words.append(word);
    return words;
}

// Only a reference to settings is stored, so the QSettings must outlive this object. An empty
// defaultsFile means uploadKey has no fallback.
CaptureConfig::CaptureConfig(const QSettings &settings, QString defaultsFile)
    : m_settings(settings)
    , m_defaultsFile(std::move(defaultsFile))
{
}

QString CaptureConfig::installedDefaultsFile()
{
    // Fits a layout where the program's folder and share/ sit side by side; canonicalFilePath
    // resolves the "..". locate returns empty when no data folder has the file.
    const QString besideExecutable = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/") + defaultsRelativePath;
    if (QFileInfo(besideExecutable).isFile())
        return QFileInfo(besideExecutable).canonicalFilePath();
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, defaultsRelativePath);
}

QString CaptureConfig::setting(const char *key) const
{
    return textOf(m_settings.value(QLatin1String(key))).trimmed();
}

QString CaptureConfig::uploadUrl() const
{
    const QString url = setting(captureSettings::uploadUrl);
    return url.isEmpty() ? QString::fromLatin1(placeholderUploadUrl) : url;
}

QString CaptureConfig::uploadKey() const
{
    const QString key = setting(captureSettings::uploadKey);
    // The setting wins; the defaults file is read only when the setting is blank and a file is
    // known, and it is opened anew on every call.
    if (!key.isEmpty() || m_defaultsFile.isEmpty())
        return key;
    const QSettings defaults(m_defaultsFile, QSettings::IniFormat);
    return textOf(defaults.value(QLatin1String(captureSettings::uploadKey))).trimmed();
}

QString CaptureConfig::caFile() const
{
    return setting(captureSettings::caFile);
}

std::optional<QStringList> CaptureConfig::captureCommand() const
{
    const QString line = setting(captureSettings::captureCommand);
    if (line.isEmpty())
        return std::nullopt;
    std::optional<QStringList> words = splitCommandLine(line);
    // Throwing here keeps a broken configured command from being replaced silently by a tool from
    // the known table.
    if (!words)
        throw RegionCaptureError("tesmor.captureCommand has an unclosed quote or a lone backslash at its end");
    return words;
}

std::optional<QStringList> CaptureConfig::regionToolCommand() const
{
    // A configured command is used without a PATH check, and its exception passes through to the
    // caller.
    if (std::optional<QStringList> configured = captureCommand())
        return configured;
    return firstInstalled(knownTools);
}

std::optional<QStringList> CaptureConfig::toolCommand(CaptureMode mode, quint64 windowId) const
{
    switch (mode) {
    case CaptureMode::region:
        return regionToolCommand();
    case CaptureMode::screen:
        return firstInstalled(screenTools);
    case CaptureMode::window:
        break;
    }
    // Example: windowId 0x3a00007 is written into the arguments in decimal as "60817415". With
    // windowId 0 the tools that need it are left out before the PATH search.
    QList<QStringList> usable;
    for (const QStringList &tool : windowTools) {
        if (!tool.contains(QLatin1String("{window}")))
            usable.append(tool);
        else if (windowId != 0)
            usable.append(QStringList(tool).replaceInStrings(QStringLiteral("{window}"), QString::number(windowId)));
    }
    return firstInstalled(usable);
}

QString CaptureConfig::captureTarget() const
{
    return setting(captureSettings::captureTarget);
}

QString CaptureConfig::captureNameTemplate() const
{
    const QString name = setting(captureSettings::captureName);
    return name.isEmpty() ? QString::fromLatin1(defaultCaptureName) : name;
}

QString CaptureConfig::captureFormat() const
{
    // Lower-cased so "JPG" and "Jpeg" are accepted; "jpg" and an unset value both become "jpeg".
    // The error repeats the value as written, not lower-cased.
    const QString format = setting(captureSettings::captureFormat).toLower();
    if (format.isEmpty() || format == QLatin1String("jpeg") || format == QLatin1String("jpg"))
        return QStringLiteral("jpeg");
    if (format == QLatin1String("png"))
        return format;
    throw CaptureSettingError(QStringLiteral("tesmor.captureFormat \"%1\" is neither jpeg nor png").arg(setting(captureSettings::captureFormat)));
}

int CaptureConfig::jpegQuality() const
{
    bool number = false;
    // toInt fails on "90%" or an empty value, and 0 or 101 are out of range; each of these gives
    // 82.
    const int quality = setting(captureSettings::jpegQuality).toInt(&number);
    return number && quality >= 1 && quality <= 100 ? quality : defaultJpegQuality;
}

QString CaptureConfig::captureSaveFolder() const
{
    return expandedHome(setting(captureSettings::captureSaveFolder));
}

QString CaptureConfig::keptCaptureFolder() const
{
    const QString folder = captureSaveFolder();
    if (!folder.isEmpty())
        return folder;
    // Only the path is built; the folder is not created here.
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Tesmor");
}

QString CaptureConfig::linkExpiry() const
{
    const QString expiry = setting(captureSettings::linkExpiry);
    return expiry.isEmpty() ? QString::fromLatin1(defaultLinkExpiry) : expiry;
}

} // namespace tesmor
