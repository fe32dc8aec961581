/*
 * Runs a program with its standard streams on pipes and collects what it writes. Output is read
 * only while one of the wait methods runs: each calls pump, which moves bytes into lines_ and err_
 * until the wait is met or its time is up. status_ is set once the program has been reaped, and
 * from then on its pid is not signalled again.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sim_test {

// argv must hold at least the program's path, and execve does not search PATH for it. A program
// that cannot be executed still counts as started and then exits with 127.
ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment) {
    int outPipe[2], errPipe[2], inPipe[2];
    // O_CLOEXEC closes the child's spare copies at exec; the dup2 copies on 0, 1 and 2 stay open.
    // Otherwise the child would hold the write end of its own input and never see it end.
    if (::pipe2(inPipe, O_CLOEXEC) != 0) return;
    // On a failed pipe the ones already made are closed and pid_ stays -1, so started() is false.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        return;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        for (const int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]})
            ::close(fd);
        return;
    }
    // These point into argv's own strings, which outlive the exec; the null pointer ends the list.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Built before the fork: the child only calls what is safe there.
    std::vector<char*> env;
    // A name given replaces this process's own.
    const auto given = [&](const char* entry) {
        for (const auto& e : environment) {
            const std::size_t eq = e.find('=');
            // The equals sign is compared too: "PATH=/x" replaces "PATH=/bin" but not
            // "PATHS=/bin".
            if (eq != std::string::npos && std::strncmp(entry, e.c_str(), eq + 1) == 0) return true;
        }
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!given(*e)) env.push_back(*e);
    for (const auto& e : environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(inPipe[0], STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The child's ends were closed just above: while this process held a write end, the output
    // pipes would never reach end-of-file. in_ stays open until the destructor, so the program
    // sees no end of its input before that.
    in_ = inPipe[1];
    out_ = outPipe[0];
    errFd_ = errPipe[0];
    if (pid_ < 0) {
        ::close(in_);
        ::close(out_);
        ::close(errFd_);
        // The destructor closes descriptors from 0 up, so -1 keeps it from closing these twice.
        in_ = out_ = errFd_ = -1;
    }
}

// A pipe may take only part of the text, so this goes on from `done`. After false, some of it may
// already have been written.
bool ChildProcess::type(const std::string& text) {
    if (in_ < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// err_ keeps everything since the start, so text that came before this call counts, and so does
// text split over two reads.
bool ChildProcess::waitErrors(const std::string& part, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (err_.find(part) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until || !pump(std::chrono::milliseconds(50)))
            return err_.find(part) != std::string::npos;
    }
    return true;
}

// waitpid after the kill leaves no zombie. A program already reaped is skipped, as its pid may
// belong to another by now.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (errFd_ >= 0) ::close(errFd_);
}

bool ChildProcess::pump(std::chrono::milliseconds wait) {
    // poll passes over a negative descriptor, so a pipe already closed needs no case of its own.
    pollfd fds[2] = {{out_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (out_ < 0 && errFd_ < 0) return false;
    const int rc = ::poll(fds, 2, static_cast<int>(wait.count()));
    // A timeout or a signal is no end: true lets the caller look at its own deadline and try
    // again.
    if (rc <= 0) return true;
    char buf[4096];
    if (out_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n > 0) {
            partial_.append(buf, static_cast<std::size_t>(n));
            // "ab\ncd" adds the line "ab" and keeps "cd" for the next read. A last line without a
            // newline stays in partial_ and never reaches lines_.
            for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
                lines_.push_back(partial_.substr(0, nl));
                partial_.erase(0, nl + 1);
            }
        } else if (n == 0 || errno != EINTR) {
            ::close(out_);
            out_ = -1;
        }
    }
    if (errFd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::read(errFd_, buf, sizeof buf);
        if (n > 0) {
            err_.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(errFd_);
            errFd_ = -1;
        }
    }
    return true;
}

std::optional<std::string>
ChildProcess::waitLine(const std::function<bool(const std::string&)>& match,
                       std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The search starts at the program's first line, so an earlier match is found again by a new
    // call; `seen` only spares testing a line twice within one.
    std::size_t seen = 0;
    for (;;) {
        for (; seen < lines_.size(); ++seen)
            if (match(lines_[seen])) return lines_[seen];
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        if (!pump(std::chrono::milliseconds(50)) && seen == lines_.size()) return std::nullopt;
    }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds bound) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!status_) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // Killed by a signal is kept as -1, which marks the program as reaped and becomes
            // nullopt at the end.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Reading goes on while waiting, because a program blocked on a full pipe would never end.
        // With both pipes closed pump returns at once, and the sleep keeps the loop from spinning.
        if (!pump(std::chrono::milliseconds(20)))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The program has ended: what it wrote is in the pipes, ending in end-of-file.
    for (int k = 0; k < 10000 && (out_ >= 0 || errFd_ >= 0); ++k)
        pump(std::chrono::milliseconds(50));
    if (*status_ < 0) return std::nullopt;
    return status_;
}

// Only asks: waitExit or the destructor still has to collect the status.
void ChildProcess::terminate() {
    if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
}

} // namespace sim_test
