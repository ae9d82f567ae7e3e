/*
 * Parses the [Desktop Entry] group of a desktop file into key/value pairs and undoes the format's
 * quoting. parse keeps only the lines of that group, takes the first value of each key and
 * unescapes it. localizedName and execArguments work on those values. quoteExecArgument builds the
 * reverse of execArguments' quoting, plus the string escapes that parse removes.
 */
#include "platform/xdg/DesktopFile.h"

#include <QFile>
#include <QLocale>

namespace tesmor {

namespace {

// The string escapes of the format: \s \n \t \r \\ (others stay as they are).
QString unescapeValue(QStringView raw)
{
    QString value;
    value.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // A lone backslash at the end of the value is kept as it is.
        if (raw[i] != u'\\' || i + 1 == raw.size()) {
            value += raw[i];
            continue;
        }
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case 's': value += u' '; break;
        case 'n': value += u'\n'; break;
        case 't': value += u'\t'; break;
        case 'r': value += u'\r'; break;
        case '\\': value += u'\\'; break;
        // Unknown escapes keep both characters, so "\q" stays "\q".
        default: value += u'\\'; value += next; break;
        }
    }
    return value;
}

} // namespace

DesktopFile DesktopFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

DesktopFile DesktopFile::parse(const QByteArray &contents)
{
    DesktopFile entry;
    bool inMainGroup = false;
    // Splitting on '\n' alone works for CRLF files too, because trimmed() drops the '\r'.
    for (const QByteArray &rawLine : contents.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Any other group turns reading off until the main group's header appears again.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Lines without '=' or with an empty key are skipped.
        if (!inMainGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (!entry.m_values.contains(key)) // the first occurrence of a key counts
            entry.m_values.insert(key, unescapeValue(QStringView(line).mid(equals + 1).trimmed()));
    }
    return entry;
}

QString DesktopFile::localizedName() const
{
    // With "de_DE" the keys Name[de_DE] and then Name[de] are tried.
    const QString locale = QLocale().name(); // e.g. "de_DE"
    for (const QString &key : {QStringLiteral("Name[%1]").arg(locale),
                               QStringLiteral("Name[%1]").arg(locale.section(u'_', 0, 0))}) {
        const QString name = value(key);
        if (!name.isEmpty())
            return name;
    }
    return value(QStringLiteral("Name"));
}

QStringList DesktopFile::execArguments() const
{
    const QString exec = value(QStringLiteral("Exec"));
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // Inside quotes a backslash takes the next character literally. An empty "" still yields
        // an empty argument, because the opening quote sets inArgument.
        if (quoted) {
            if (c == u'\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else if (c == u'"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == u'"') {
            quoted = inArgument = true;
        } else if (c.isSpace()) {
            // A run of spaces separates just once.
            if (inArgument)
                arguments.append(std::exchange(current, QString()));
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.append(current);
    // Only "%%" is undone here, after splitting; field codes such as %f stay in the arguments.
    for (QString &argument : arguments)
        argument.replace(QLatin1String("%%"), QLatin1String("%"));
    return arguments;
}

QString DesktopFile::quoteExecArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        // a$b becomes "a\$b"; the doubling below then writes "a\\$b" into the file.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // The string escapes of the format apply on top of Exec's own quoting; '%' starts a field code.
    quoted.replace(u'\\', QLatin1String("\\\\"));
    // 50% is written as 50%%, which execArguments turns back into 50%.
    quoted.replace(u'%', QLatin1String("%%"));
    return quoted;
}

} // namespace tesmor
