#pragma once

// A bare TWS API client for what EClientSocket will not do: odd hellos, unpaced bursts and
// malformed messages. Blocking calls with bounded waits, on 127.0.0.1 only.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sim_test {

class RawClient {
public:
    explicit RawClient(unsigned short port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // "API\0" followed by the length-prefixed version text.
    void sendHello(std::string_view versionText);
    void sendFrame(std::string_view payload); // adds the length prefix
    void sendBytes(std::string_view bytes);
    // The next message (payload only); nullopt when the peer closed or the wait ran out.
    std::optional<std::string>
    readFrame(std::chrono::milliseconds bound = std::chrono::seconds(15));
    // True when the peer closes the connection within the bound; messages before the close
    // are counted in `framesBefore`.
    bool waitClosed(std::chrono::milliseconds bound = std::chrono::seconds(15),
                    int* framesBefore = nullptr);
    // Hello at 178, START_API, and the five messages that answer it. False if any is missing.
    bool handshake(int clientId, std::string_view options = {});

private:
    bool fill(std::size_t want, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool eof_ = false;
    std::string buf_;
};

} // namespace sim_test
