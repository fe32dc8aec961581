#pragma once

// A program run by a test, with its input and output through pipes. The destructor ends the
// program if it is still running.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sim_test {

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Reads output until a line of standard output satisfies `match`; returns that line.
    std::optional<std::string> waitLine(const std::function<bool(const std::string&)>& match,
                                        std::chrono::milliseconds bound);
    // Waits for the program to end; its exit status, or nullopt when it did not end in time
    // or was killed by a signal.
    std::optional<int> waitExit(std::chrono::milliseconds bound);
    // Writes `text` to the program's standard input.
    bool type(const std::string& text);
    // Reads output until standard error holds `part`.
    bool waitErrors(const std::string& part, std::chrono::milliseconds bound);
    // Asks the program to stop (SIGTERM).
    void terminate();

    const std::vector<std::string>& lines() const { return lines_; }
    const std::string& errors() const { return err_; }

private:
    // Reads what the pipes hold, waiting at most `wait`. False once both are closed.
    bool pump(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int errFd_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::string err_;
    std::optional<int> status_;
};

} // namespace sim_test
