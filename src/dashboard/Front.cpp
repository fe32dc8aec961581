/*
 * Joins the channel's backend to a server that exists only once the settings message has arrived.
 * Configure applies the limits, builds the server, makes it the backend's sink and starts
 * listening. A lost channel and a failure to listen both lead to onEnded, with ended_ letting only
 * the first through.
 */
#include "dashboard/Front.h"

#include <QTimer>

namespace dashboard {

Front::Front(int channelFd, const journal::Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), backend_(channelFd, this) {
    backend_.onSettings = [this](const QJsonObject& settings) { Configure(settings); };
    backend_.onEnded = [this](const std::string& why) {
        if (ended_) return;
        ended_ = true;
        if (onEnded) onEnded(why);
    };
}

Front::~Front() {
    // server_ is declared after backend_ and so is destroyed before it; the backend must not keep
    // a pointer to it.
    backend_.sink = nullptr;
    backend_.onEnded = nullptr;
}

void Front::Configure(const QJsonObject& s) {
    const QJsonObject limits = s.value(QStringLiteral("limits")).toObject();
    FrontLimits l;
    // A missing limit keeps its default from FrontLimits, while an explicit 0 goes through and
    // leaves that limit alone.
    l.files = limits.value(QStringLiteral("files")).toInt(l.files);
    l.memoryMiB = limits.value(QStringLiteral("memoryMiB")).toInt(l.memoryMiB);
    if (onLimits) onLimits(l);
    FrontSettings settings;
    settings.listenFd = s.value(QStringLiteral("listen")).toInt(-1);
    settings.secure = s.value(QStringLiteral("secure")).toBool();
    settings.certificate = s.value(QStringLiteral("certificate")).toString().toStdString();
    settings.privateKey = s.value(QStringLiteral("privateKey")).toString().toStdString();
    settings.passwordHash = s.value(QStringLiteral("passwordHash")).toString().toStdString();
    settings.metricsTokenHash =
        s.value(QStringLiteral("metricsTokenHash")).toString().toStdString();
    // When the key is missing, the token stays required.
    settings.metricsNeedToken = s.value(QStringLiteral("metricsNeedToken")).toBool(true);
    server_ = std::make_unique<Server>(backend_, settings, clock_);
    backend_.sink = server_.get();
    if (server_->Listen()) return;
    // Said to the journal by Listen; the guard's process starts another in a while.
    QTimer::singleShot(0, this, [this] {
        // Checked again because the channel may have ended between the failed Listen and this
        // call, which is deferred until the message handler has returned.
        if (ended_) return;
        ended_ = true;
        if (onEnded) onEnded("cannot serve");
    });
}

} // namespace dashboard
