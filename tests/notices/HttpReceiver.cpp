/*
 * Serves HTTP on loopback from one background thread, which takes connections one after another,
 * reads a whole request, records it and answers. The test's thread only polls and copies what was
 * recorded. The mutex guards the requests, the statuses still to give and the answer's body; the
 * stop flag and the held count are atomic. The held sockets belong to the serving thread until it
 * is joined, so the destructor must join before it closes them.
 */
#include "HttpReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

// The port stays 0 in the address, so the system picks a free one and getsockname reads it back.
// The socket listens before the thread starts, so a client may connect as soon as the constructor
// returns.
HttpReceiver::HttpReceiver(std::vector<int> statuses, bool silent)
    : silent_(silent), statuses_(statuses.begin(), statuses.end()) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

HttpReceiver::~HttpReceiver() {
    // The thread sees the flag within 50 ms when idle, but a request half received can hold the
    // join for up to the 10 s poll in Handle.
    stop_ = true;
    thread_.join();
    for (int fd : held_)
        ::close(fd);
    ::close(listener_);
}

std::string HttpReceiver::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool HttpReceiver::WaitFor(size_t count) const {
    // 3000 rounds of 10 ms make about 30 s. The lock is released before each sleep so that the
    // serving thread can record.
    for (int i = 0; i < 3000; ++i) {
        {
            std::lock_guard lock(mutex_);
            if (requests_.size() >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool HttpReceiver::WaitForHeld(int count) const {
    for (int i = 0; i < 3000; ++i) {
        if (heldCount_ >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<HttpReceiver::Request> HttpReceiver::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpReceiver::SetAnswerBody(const std::string& body) {
    std::lock_guard lock(mutex_);
    answerBody_ = body;
}

void HttpReceiver::Serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The short timeout brings the loop back to check stop_ when no client comes.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        if (silent_) {
            // The socket stays open because closing it would end the client's wait at once.
            held_.push_back(fd);
            ++heldCount_;
            continue;
        }
        Handle(fd);
        ::close(fd);
    }
}

void HttpReceiver::Handle(int fd) {
    std::string data;
    size_t headerEnd = std::string::npos;
    size_t length = 0;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A client that stalls or hangs up early is dropped here, without a record and without
        // using up a status.
        if (stop_ || ::poll(&p, 1, 10000) <= 0) return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<size_t>(n));
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd == std::string::npos) continue;
            std::string lower = data.substr(0, headerEnd);
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            // The name with its colon is 15 characters; stoul skips the space after it and stops
            // at the line's end. Without this header the length stays 0 and the request ends at
            // the blank line.
            const size_t at = lower.find("content-length:");
            if (at != std::string::npos) length = std::stoul(lower.substr(at + 15));
        }
        // With the blank line found at 40 and a length of 12, the request is whole at 40 + 4 + 12
        // = 56 bytes, however many reads that took.
        if (data.size() >= headerEnd + 4 + length) break;
    }
    Request request;
    const std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    request.method = first.substr(0, first.find(' '));
    // In "POST /hook HTTP/1.1" the spaces are at 4 and 10, so the target is the 5 characters from
    // 5 on.
    request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    request.body = data.substr(headerEnd + 4, length);
    int status = 200;
    std::string body;
    {
        // Recorded before the answer goes out, so a client that has its answer can count on
        // finding its request in Requests(), without a wait.
        std::lock_guard lock(mutex_);
        if (!statuses_.empty()) {
            status = statuses_.front();
            statuses_.pop_front();
        }
        body = status == 400 ? "{\"ok\":false,\"description\":\"Bad Request: chat not found\"}"
                             : answerBody_;
        requests_.push_back(request);
    }
    const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                               " X\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" +
                               body;
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}
