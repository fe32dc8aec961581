#pragma once

// A stand-in TWS that records what one API client sends. It listens on 127.0.0.1 on a free
// port, accepts one client on a thread of its own, answers the hello at server version 178
// the way TWS does (reply, managed accounts, next valid id, farm notices), answers REQ_IDS
// with a next valid id and REQ_OPEN_ORDERS with the end marker, and keeps every frame the
// client sends until the client closes. Nothing else is answered.

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace interop {

class CaptureServer {
public:
    explicit CaptureServer(std::string accounts = "DU1234567", int nextValidId = 40);
    ~CaptureServer();
    CaptureServer(const CaptureServer&) = delete;
    CaptureServer& operator=(const CaptureServer&) = delete;

    unsigned short port() const { return port_; }

    // Serves one client on a thread; gives up once `bound` has passed.
    void start(std::chrono::milliseconds bound);
    // Waits for that thread. True when a client came, passed the hello and closed in order.
    // Only after finish() may the accessors below be read.
    bool finish();

    // The version text of the client's hello ("v100..193").
    const std::string& helloText() const { return hello_; }
    // Every framed payload the client sent, START_API first.
    const std::vector<std::string>& frames() const { return frames_; }
    // Why the session did not end in order; empty when it did.
    const std::string& failure() const { return failure_; }

private:
    void run(std::chrono::steady_clock::time_point deadline);
    bool readExact(char* buf, std::size_t n, std::chrono::steady_clock::time_point deadline);
    void sendBytes(std::string_view bytes);
    void sendPayload(std::string_view display); // '|' stands for each NUL
    void answer(std::string_view payload);

    std::string accounts_;
    int nextValidId_;
    int listen_ = -1;
    int peer_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool done_ = false;
    std::string hello_;
    std::vector<std::string> frames_;
    std::string failure_;
};

} // namespace interop
