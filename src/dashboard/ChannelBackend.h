#pragma once

#include "dashboard/Backend.h"
#include "dashboard/Channel.h"

#include <QJsonObject>
#include <QObject>

#include <functional>
#include <map>
#include <string>

namespace dashboard {

// The guard's process as the front sees it, over the front's end of the channel: commands go
// out and their answers come back by number; snapshots and rows go to the sink. A command
// still unanswered when the channel ends is answered 503.
class ChannelBackend : public QObject, public Backend {
    Q_OBJECT
public:
    // Takes `fd`, the front's end of the socketpair.
    explicit ChannelBackend(int fd, QObject* parent = nullptr);
    ~ChannelBackend() override;

    // Where snapshots and rows go once the settings have come; not owned.
    FrontSink* sink = nullptr;
    // The channel's first message, {"type":"settings",...}.
    std::function<void(const QJsonObject& settings)> onSettings;
    // The channel ended (the guard's process closed it or went); once, from the event loop.
    std::function<void(const std::string& why)> onEnded;

    bool IsOpen() const { return channel_.IsOpen(); }

    // ---- Backend ----
    void Ask(ApiRequest request, std::function<void(ApiReply)> done) override;
    void SessionEnded(const std::string& session) override;
    void Journal(const std::string& status) override;

private:
    void OnMessage(const QJsonObject& message);
    void AnswerAll();

    Channel channel_;
    bool set_ = false;
    double nextId_ = 1;
    std::map<double, std::function<void(ApiReply)>> waiting_;
};

} // namespace dashboard
