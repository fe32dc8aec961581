#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.1 receiver on 127.0.0.1 for the notices' tests: records every request and
// answers with the statuses it is given in turn (200 once they run out), or, when silent,
// takes the connection and never answers.
class HttpReceiver {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
    };

    explicit HttpReceiver(std::vector<int> statuses = {}, bool silent = false);
    ~HttpReceiver();

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/") const;
    // Waits (a bounded poll) until `count` requests have come; false when they did not.
    bool WaitFor(size_t count) const;
    // The same for connections taken by a silent receiver.
    bool WaitForHeld(int count) const;
    std::vector<Request> Requests() const;
    void SetAnswerBody(const std::string& body);

private:
    void Serve();
    void Handle(int fd);

    int listener_ = -1;
    int port_ = 0;
    bool silent_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::deque<int> statuses_;
    std::string answerBody_ = "{\"ok\":true}";
    std::vector<Request> requests_;
    std::vector<int> held_; // silent connections, closed at the end
    std::atomic<int> heldCount_{0};
    std::thread thread_;
};
