#pragma once

// Passes one client's connection through to a server on 127.0.0.1 and keeps every byte the
// server sends, so that a test knows exactly what the client was given. It listens on
// 127.0.0.1 on a free port and relays on a thread of its own until both sides have closed.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace interop {

class RecordingRelay {
public:
    explicit RecordingRelay(unsigned short serverPort);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    unsigned short port() const { return port_; }

    // Relays one client on a thread; gives up once `bound` has passed.
    void start(std::chrono::milliseconds bound);
    // Waits for that thread. True when a client came and both sides closed in order. Only
    // after finish() may the accessors below be read.
    bool finish();

    // Why the relay did not end in order; empty when it did.
    const std::string& failure() const { return failure_; }
    // The server's bytes cut into payloads, its answer to the hello first. A trailing piece
    // that is not a whole frame is reported by failure().
    const std::vector<std::string>& serverPayloads() const { return payloads_; }

private:
    void run(std::chrono::steady_clock::time_point deadline);
    void cutFrames();

    unsigned short serverPort_;
    int listen_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::string fromServer_;
    std::vector<std::string> payloads_;
    std::string failure_;
    bool done_ = false;
};

} // namespace interop
