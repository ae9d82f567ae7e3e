#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace tesmor {

// The [Desktop Entry] group of a .desktop file: keys with their unescaped values.
class DesktopFile {
public:
    static DesktopFile read(const QString &path); // an unreadable file gives an empty entry
    static DesktopFile parse(const QByteArray &contents);

    QString value(const QString &key) const { return m_values.value(key); }
    bool isTrue(const QString &key) const { return value(key) == QLatin1String("true"); }
    // Name in the user's language (Name[ll_CC], then Name[ll]), else Name.
    QString localizedName() const;
    // The program and arguments of Exec, with the quoting of the desktop-entry format undone.
    QStringList execArguments() const;

    // Quotes one argument for an Exec line, so that it reads back as exactly that argument.
    static QString quoteExecArgument(const QString &argument);

private:
    QHash<QString, QString> m_values;
};

} // namespace tesmor
