#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace dashboard {

// A request's body read as one JSON object, or why not, as the 400's text: what
// QJsonDocument refuses ("The body is not JSON: ..."), anything but an object ("The body must
// be a JSON object"), and a key repeated in any object at any depth ("The body repeats the key
// \"engage\""), which QJsonDocument would silently take the last of.
struct JsonBody {
    std::optional<QJsonObject> object;
    QString error;
};

JsonBody ReadJsonObject(const QByteArray& body);

} // namespace dashboard
