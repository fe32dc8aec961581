#pragma once

// A scripted TWS for client tests: listens on 127.0.0.1 on a free port, accepts one
// client on a thread of its own and answers its hello as told. Afterwards the test talks
// to the client through `peer()` with plain blocking calls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace testing_support {

class LoopbackPeer {
public:
    enum class Hello {
        Answer,       // reply with `serverVersion`, then managed accounts, next id, farm notices
        AnswerNoId,   // reply, but never send the next valid id
        Silent,       // accept and read the hello, never answer
        CloseAtHello, // read the hello and close the socket
    };

    LoopbackPeer();
    ~LoopbackPeer();

    unsigned short port() const { return port_; }

    // Accepts one client on a thread and plays the handshake.
    void serve(Hello mode = Hello::Answer, int serverVersion = 178, int nextValidId = 1);
    // Waits for the handshake thread; false when no client came within the bound.
    bool waitHandshake(std::chrono::milliseconds bound = std::chrono::seconds(5));

    // What the client sent in its hello (the version text after the length) and START_API.
    const std::string& helloText() const { return helloText_; }
    const std::string& startApiPayload() const { return startApi_; }

    int peer() const { return peer_; }
    void sendBytes(const std::string& bytes);
    void sendPayload(const std::string& payload); // adds the length prefix
    // Next framed message from the client (payload only); "" on a time-out or close.
    std::string readPayload(std::chrono::milliseconds bound = std::chrono::seconds(5));
    // Stops reading and closes the client's socket.
    void closePeer();

private:
    bool readExact(char* buf, std::size_t n, std::chrono::milliseconds bound);

    int listen_ = -1;
    int peer_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
    std::string helloText_;
    std::string startApi_;
    std::atomic<bool> handshakeDone_{false};
};

} // namespace testing_support
