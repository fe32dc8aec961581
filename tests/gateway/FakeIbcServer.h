#pragma once

// IBC's command server as IBC documents it, on a loopback port of its own: plain text over
// TCP, one case-insensitive command a line without parameters (STOP, RESTART, RECONNECTDATA,
// RECONNECTACCOUNT; EXIT ends the conversation), answered with "OK <info>" or "ERROR
// <message>", INFO lines before unless suppressed. What each command answers is set by the
// test; the commands received are kept.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gateway_test {

class FakeIbcServer {
public:
    FakeIbcServer();
    ~FakeIbcServer();
    FakeIbcServer(const FakeIbcServer&) = delete;
    FakeIbcServer& operator=(const FakeIbcServer&) = delete;

    unsigned Port() const { return port_; }
    // The lines a command (upper case) is answered with, each sent with "\r\n"; "OK" unless
    // set. An empty list: the command is read and never answered.
    void Answer(const std::string& command, std::vector<std::string> lines);
    // The commands received, as sent (without the line end), EXIT among them.
    std::vector<std::string> Received() const;
    // Conversations that ended with the caller's EXIT, or closed by the caller.
    int Ended() const { return ended_; }

private:
    void Serve();
    void Converse(int fd);

    int listener_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> ended_{0};
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> answers_;
    std::vector<std::string> received_;
    std::thread thread_;
};

} // namespace gateway_test
