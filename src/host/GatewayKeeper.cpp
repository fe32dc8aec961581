/*
 * Sends one command at a time to IBC over a Qt socket, driven by signals, and lets the
 * supervisor's calls decide when. Supervised gives the link's state to the healer; a decided step
 * goes to IbcClient::Send, and socket signals feed the reply to the conversation. An answer, a
 * socket error or the timer ends in Finish, which clears the command before it calls back. The
 * callback tells the healer and the journal how it went.
 */
#include "host/GatewayKeeper.h"

#include <QTcpSocket>

#include <utility>

namespace host {

IbcClient::IbcClient(std::string host, unsigned port, QObject* parent)
    : QObject(parent), host_(std::move(host)), port_(port) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        const long long ms = timeout.count();
        // 10000 reads as "10 seconds", 1500 as "1500 ms".
        Finish(false, "no answer from IBC within " + (ms % 1000 == 0
                                                          ? std::to_string(ms / 1000) + " seconds"
                                                          : std::to_string(ms) + " ms"));
    });
}

IbcClient::~IbcClient() {
    // Deleted here, while the members its handlers use still exist; as a child it would go only in
    // ~QObject, after them.
    if (socket_ != nullptr) {
        socket_->abort();
        delete socket_;
    }
}

bool IbcClient::Send(gateway::Command command, Done done) {
    if (Busy()) return false;
    conversation_ = std::make_unique<gateway::IbcConversation>(command);
    done_ = std::move(done);
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::connected, this,
            [this] { socket_->write(QByteArray::fromStdString(conversation_->Request())); });
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
        if (conversation_ == nullptr) return;
        const QByteArray bytes = socket_->readAll();
        if (conversation_->Feed(std::string_view(bytes.constData(), bytes.size())))
            Finish(conversation_->Accepted(), conversation_->Answer());
    });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (conversation_ == nullptr) return;
        // What was read before the close counts.
        const QByteArray rest = socket_->readAll();
        // The added newline completes an answer sent without one: "OK" and then a close is
        // accepted. With nothing read it gives no answer, and the socket's error is reported.
        if (conversation_->Feed(std::string_view(rest.constData(), rest.size())) ||
            conversation_->Feed("\n"))
            Finish(conversation_->Accepted(), conversation_->Answer());
        else
            Finish(false, gateway::Untrusted(socket_->errorString().toStdString()));
    });
    // Started first, so the time covers connecting too and a Finish reached from within
    // connectToHost stops it.
    timer_.start(timeout);
    socket_->connectToHost(QString::fromStdString(host_), static_cast<quint16>(port_));
    return true;
}

// `answer` is a copy because callers pass the conversation's own string, which is gone after the
// reset below. The callback runs last, when Busy() is false again, so it may send the next
// command.
void IbcClient::Finish(bool accepted, std::string answer) {
    timer_.stop();
    if (socket_ != nullptr) {
        QTcpSocket* socket = std::exchange(socket_, nullptr);
        // The close that follows must not reach the handlers set in Send, which use socket_ and
        // conversation_.
        socket->disconnect(this);
        if (socket->state() == QAbstractSocket::ConnectedState) {
            // Goes once EXIT is written and the server has closed (or at once, unconnected).
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(QByteArray::fromStdString(gateway::IbcConversation::Goodbye()));
            socket->disconnectFromHost();
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    conversation_.reset();
    if (Done done = std::exchange(done_, nullptr)) done(accepted, answer);
}

GatewayKeeper::GatewayKeeper(supervisor::Supervisor& core, gateway::GatewaySettings settings,
                             std::function<std::chrono::steady_clock::time_point()> steadyClock,
                             QObject* parent)
    : QObject(parent), core_(core), healer_(settings), client_(settings.host, settings.commandPort),
      steadyClock_(std::move(steadyClock)) {
    core_.AddObserver(this);
}

GatewayKeeper::~GatewayKeeper() {
    core_.RemoveObserver(this);
}

std::chrono::steady_clock::time_point GatewayKeeper::Now() const {
    return steadyClock_ ? steadyClock_() : std::chrono::steady_clock::now();
}

gateway::LinkState GatewayKeeper::StateOf(const supervisor::Supervisor& core) {
    const broker::CInteractiveBrokersBase& link = core.Link();
    gateway::LinkState state;
    state.apiOpen = link.SocketOpen();
    // Only judged with the socket open, so an unreachable TWS does not also count as a lost IB
    // link.
    state.ibLinkDown = state.apiOpen && !link.twsConnected;
    state.pricesWatched = !link.model.positions.empty();
    state.pricesReceived = link.pricesReceived;
    state.firing = core.FiringUnderWay();
    return state;
}

void GatewayKeeper::Supervised() {
    if (core_.HasShutDown()) return;
    // Wall time serves the calendar; the steady time beside it does not jump when the system clock
    // is set.
    const std::time_t wall = std::chrono::system_clock::to_time_t(core_.Clock().now());
    const gateway::Decision decision = healer_.Look(StateOf(core_), Now(), wall);
    for (const std::string& notice : decision.notices)
        core_.AddJournalEntry("IB Gateway", notice, true, 2, 10);
    if (!decision.step) return;
    const gateway::Command command = decision.step->command;
    const std::string what =
        std::string(gateway::CommandText(command)) +
        (decision.step->reason.empty() ? std::string() : " (" + decision.step->reason + ")");
    const bool sent = client_.Send(command, [this, command, what](bool accepted,
                                                                  const std::string& answer) {
        healer_.Answered(command, accepted, Now());
        const gateway::GatewaySettings& s = healer_.Settings();
        if (accepted)
            core_.AddJournalEntry("IB Gateway", "Sent " + what + " to IBC: " + answer, true, 1, 10);
        else
            core_.AddJournalEntry("IB Gateway",
                                  "IBC at " + s.host + ":" + std::to_string(s.commandPort) +
                                      " did not take " + what + ": " + answer,
                                  true, 2, 10);
    });
    // A refused Send never calls back, so the healer hears of the failure here.
    if (!sent) healer_.Answered(command, false, Now());
}

} // namespace host
