#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The paths an uploader's reply expressions use to pick a value out of the server's answer.
namespace tesmor::replyPaths {

// A step of a JSON path: a member name or an array index.
using JsonStep = std::variant<QString, int>;

// "data.files[0].url", "[0].link", optionally after "$." as JSONPath writes it. None when malformed.
std::optional<QList<JsonStep>> parseJsonPath(QString path);
// A JSON value as text: strings as they are, numbers, true/false, arrays and objects as compact
// JSON; empty for null and undefined.
QString jsonText(const QJsonValue &value);
// The value `path` reaches in `document`, as jsonText gives it.
QString jsonValue(const QJsonDocument &document, const QList<JsonStep> &path);

// The subset of XPath taken: "/root/a/b", "a/b" (from the root element), "//b/c" (the first b
// anywhere), "name[N]" (the N-th of that name, from 1), and a last step "@attribute" or
// "text()". Names match the local name, whatever the namespace prefix.
struct XmlPath {
    struct Step {
        QString name;
        int index = 0; // 0: any
    };
    bool anywhere = false;
    QList<Step> steps;
    QString attribute;
};

std::optional<XmlPath> parseXmlPath(QString path);
// The text (or attribute) of the first element `path` selects; empty when there is none or the
// reply is not well-formed XML up to it.
QString xmlValue(const QByteArray &body, const XmlPath &path);

} // namespace tesmor::replyPaths
