#pragma once

#include "dashboard/ChannelBackend.h"
#include "dashboard/Server.h"
#include "journal/Clock.h"

#include <QJsonObject>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace dashboard {

// The limits a front's process puts on itself, as the channel's first message gives them.
struct FrontLimits {
    int files = 256;      // RLIMIT_NOFILE; 0 leaves it
    int memoryMiB = 1024; // RLIMIT_AS; 0 leaves it
};

// The dashboard's front as a whole: the channel to the guard's process, the backend over it,
// and the server, built from the settings that come as the channel's first message. The
// process tervalo-dashboard runs one; a test runs one in its own process, on its clock.
class Front : public QObject {
    Q_OBJECT
public:
    // Takes `channelFd`, the front's end of the socketpair.
    Front(int channelFd, const journal::Clock& clock, QObject* parent = nullptr);
    ~Front() override;

    // The settings have come, before the server is built: a process lowers its limits here.
    std::function<void(const FrontLimits& limits)> onLimits;
    // The front is done: its channel ended, or it cannot serve. Once, from the event loop.
    std::function<void(const std::string& why)> onEnded;

    // The server once the settings have come; nullptr before.
    Server* GetServer() { return server_.get(); }

private:
    void Configure(const QJsonObject& settings);

    const journal::Clock& clock_;
    ChannelBackend backend_;
    std::unique_ptr<Server> server_;
    bool ended_ = false;
};

} // namespace dashboard
