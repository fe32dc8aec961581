#pragma once

#include "gateway/GatewayHealer.h"
#include "gateway/IbcConversation.h"
#include "supervisor/Supervisor.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QTcpSocket;

namespace host {

// One command at a time to IBC's command server on loopback, over QtNetwork without waiting:
// connects, writes the command, reads the answer, says EXIT and closes. `done` gets whether
// IBC took it (OK) and the answer in one plain line, or why there was none.
class IbcClient : public QObject {
    Q_OBJECT
public:
    IbcClient(std::string host, unsigned port, QObject* parent = nullptr);
    ~IbcClient() override;

    using Done = std::function<void(bool accepted, const std::string& answer)>;
    // False while another command is under way.
    bool Send(gateway::Command command, Done done);
    bool Busy() const { return conversation_ != nullptr; }
    // How long IBC has to answer.
    std::chrono::milliseconds timeout{10000};

private:
    void Finish(bool accepted, std::string answer);

    std::string host_;
    unsigned port_;
    QTcpSocket* socket_ = nullptr;
    QTimer timer_;
    std::unique_ptr<gateway::IbcConversation> conversation_;
    Done done_;
};

// Heals the session of IB Gateway that the supervisor guards, through IBC: once a second it
// hands the link's state to a GatewayHealer and sends the step it decides; each step, its
// reason and IBC's answer are journalled under "IB Gateway" with a notice, and so is what a
// person must hear (the weekly login due, a Gateway back without its login).
class GatewayKeeper : public QObject, public supervisor::Observer {
    Q_OBJECT
public:
    GatewayKeeper(supervisor::Supervisor& core, gateway::GatewaySettings settings,
                  std::function<std::chrono::steady_clock::time_point()> steadyClock = {},
                  QObject* parent = nullptr);
    ~GatewayKeeper() override;

    void Supervised() override;
    IbcClient& Client() { return client_; }

    // The link's state now, as the healer takes it.
    static gateway::LinkState StateOf(const supervisor::Supervisor& core);

private:
    std::chrono::steady_clock::time_point Now() const;

    supervisor::Supervisor& core_;
    gateway::GatewayHealer healer_;
    IbcClient client_;
    std::function<std::chrono::steady_clock::time_point()> steadyClock_;
};

} // namespace host
