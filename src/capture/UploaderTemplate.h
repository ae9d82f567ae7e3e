#pragma once

#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <variant>

namespace tesmor {

// A custom-uploader document that cannot be used; what() names the member and what is wrong.
class UploaderDocumentError : public std::runtime_error {
public:
    explicit UploaderDocumentError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Text of a document member with expressions in it: "{name}", "{name:a|b}" and the older
// "$name$", "$name:a,b$". A backslash keeps the next { } | $ or \ as text; a brace or dollar
// sign not followed by a name and ":" or its closing sign is text too, so JSON and prices pass.
class UploaderTemplate {
public:
    struct Expression {
        QString name; // lower case
        QStringList arguments;
    };
    using Part = std::variant<QString, Expression>;

    UploaderTemplate() = default;
    // Throws UploaderDocumentError, naming `member`, for an unknown expression, one whose
    // arguments do not fit it, one that reads the reply where there is none yet
    // (`replySide` false), or a sign left open.
    static UploaderTemplate parse(const QString &text, const QString &member, bool replySide);

    bool isEmpty() const { return m_parts.isEmpty(); }
    bool uses(QLatin1String name) const;
    const QList<Part> &parts() const { return m_parts; }

private:
    QList<Part> m_parts;
};

} // namespace tesmor
