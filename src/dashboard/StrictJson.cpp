#include "dashboard/StrictJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <set>
#include <string>
#include <vector>

namespace dashboard {

namespace {

// The text of a JSON string whose quotes start at `begin`, and the index past its closing
// quote. The body was accepted by QJsonDocument already, so the string is well formed.
QByteArray StringAt(const QByteArray& body, qsizetype begin, qsizetype& end) {
    qsizetype i = begin + 1;
    bool escaped = false;
    while (body[i] != '"') {
        if (body[i] == '\\') {
            escaped = true;
            ++i;
        }
        ++i;
    }
    end = i + 1;
    const QByteArray raw = body.mid(begin, end - begin);
    if (!escaped) return raw.mid(1, raw.size() - 2);
    // "a" and "\u0061" are one key: let QJsonDocument decode the escapes.
    return QJsonDocument::fromJson("[" + raw + "]").array().at(0).toString().toUtf8();
}

QString Shown(const QByteArray& key) {
    QString text = QString::fromUtf8(key);
    if (text.size() > 64) text = text.left(64) + QStringLiteral("...");
    return text;
}

// The first key repeated within one object, at any depth.
std::optional<QByteArray> RepeatedKey(const QByteArray& body) {
    struct Frame {
        bool object = false;
        bool expectKey = false;
        std::set<QByteArray> keys;
    };
    std::vector<Frame> stack;
    for (qsizetype i = 0; i < body.size();) {
        const char c = body[i];
        if (c == '{' || c == '[') {
            stack.push_back(Frame{c == '{', c == '{', {}});
            ++i;
        } else if (c == '}' || c == ']') {
            stack.pop_back();
            ++i;
        } else if (c == ',') {
            if (!stack.empty() && stack.back().object) stack.back().expectKey = true;
            ++i;
        } else if (c == '"') {
            qsizetype end = i;
            const QByteArray text = StringAt(body, i, end);
            if (!stack.empty() && stack.back().expectKey) {
                Frame& frame = stack.back();
                frame.expectKey = false;
                if (!frame.keys.insert(text).second) return text;
            }
            i = end;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

} // namespace

JsonBody ReadJsonObject(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("The body is not JSON: ") + error.errorString()};
    if (!doc.isObject()) return {std::nullopt, QStringLiteral("The body must be a JSON object")};
    if (const auto key = RepeatedKey(body))
        return {std::nullopt, QStringLiteral("The body repeats the key \"%1\"").arg(Shown(*key))};
    return {doc.object(), QString()};
}

} // namespace dashboard
