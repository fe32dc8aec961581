/*
 * Runs the simulator in a forked process and talks to it through two pipes. The control pipe
 * carries no data: closing the parent's end is the request to stop. The report pipe brings lines
 * of text back, first the port and the number of positions, at the end the orders and counters. In
 * between, one poll loop in the child moves prices, fills orders, puts positions back and restarts
 * the simulator, each at its own due time. The constructor and Finish read through the same
 * buffer, so text that arrives behind one line is kept for the next.
 */
#include "SimChild.h"

#include "sim/DemoAccount.h"
#include "sim/DemoTicker.h"
#include "sim/TwsSimulator.h"
#include "tws/Messages.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

// A pipe may take only part of the text, so the loop goes on from what was written; an interrupted
// write is tried again.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The child's whole life: serve until the control pipe closes, then report.
class SimWork {
public:
    SimWork(const SimOptions& options, int control, int report)
        : options_(options), control_(control), report_(report) {}

    int Run() {
        const sim::DemoAccount demo = sim::installDemoAccount(sim_, false);
        account_ = demo.accounts.front();
        // Taken before any order can trade: these quantities, costs and cash are what
        // RestoreClosedPositions goes back to.
        demoHoldings_ = sim_.positions(account_);
        demoCash_ = sim_.cash(account_, "USD");
        // Held before the start, so that no order fills before CheckAndFill has looked at it.
        sim_.holdFills();
        try {
            sim_.start();
        } catch (const sim::ListenError& e) {
            // The first word is not "port", so the constructor leaves its port at 0 and prints
            // this line.
            WriteAll(report_, std::string("error ") + e.what() + "\n");
            return 1;
        }
        if (!WriteAll(report_, "port " + std::to_string(sim_.port()) + " positions " +
                                   std::to_string(demoHoldings_.size()) + "\n"))
            return 1;

        const auto start = Clock::now();
        sim::DemoTicker ticker(sim_, options_.seed, options_.ticksPerSecond, start);
        auto nextFill = start + options_.fillEvery;
        auto nextLook = start + kLookEvery;
        auto nextPublish = start + std::chrono::seconds(5);
        const bool restarts = options_.restartEvery.count() > 0;
        // With no restarts asked for, this time never comes due and never wins the minimum below.
        auto nextRestart = restarts ? start + options_.restartEvery : Clock::time_point::max();
        for (;;) {
            const auto wake =
                std::min({ticker.nextDue(), nextFill, nextLook, nextPublish, nextRestart});
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
            // An overdue step gives a negative wait, which poll would take as waiting without
            // limit; hence the floor of 0.
            pollfd p{control_, POLLIN, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, wait.count())));
            // Nothing is ever written to this pipe, so an event on it means the hang-up.
            if (rc > 0) break; // the driver closed its end: stop
            const auto now = Clock::now();
            ticker.advance(now);
            if (now >= nextFill) {
                // Counted from the planned time, not from now, so late rounds are caught up one
                // per pass: with a step of 1000 ms, due at 1000 and woken at 3500, three passes
                // fill in a row and the next is due at 4000.
                nextFill += options_.fillEvery;
                CheckAndFill();
            }
            if (now >= nextLook) {
                nextLook += kLookEvery;
                RestoreClosedPositions(now);
            }
            if (now >= nextPublish) {
                nextPublish += std::chrono::seconds(5);
                sim_.publishAccountUpdates();
            }
            if (now >= nextRestart) {
                nextRestart += options_.restartEvery;
                sim_.restart(options_.restartPause);
                ++restarts_;
            }
        }
        ticks_ = ticker.steps();
        // A last look, so that orders still waiting at the stop are checked too.
        CheckAndFill();
        sim_.stop();
        return Report() ? 0 : 1;
    }

private:
    static constexpr std::chrono::milliseconds kLookEvery{100};

    // Every market order working now must close exactly one position, fully; then they fill.
    void CheckAndFill() {
        std::map<std::pair<std::string, int>, int> perPosition;
        for (const sim::WorkingOrder& w : sim_.workingOrders()) {
            if (w.order.orderType != "MKT") continue;
            const int conId = w.contract.conId;
            if (++perPosition[{w.order.account, conId}] > 1) ++doubled_;
            const auto held = sim_.position(w.order.account, conId);
            const double quantity = held ? held->quantity : 0;
            // A long position of 100 needs a SELL of 100, a short one of -200 a BUY of 200;
            // anything else is counted.
            const std::string closes = quantity > 0 ? "SELL" : "BUY";
            if (!held || w.order.action != closes ||
                std::fabs(w.order.totalQuantity - std::fabs(quantity)) > 1e-9)
                ++doubled_;
        }
        // Only after the check: once filled, the positions would no longer show what the orders
        // were meant to close. Holding again keeps later orders for the next round.
        sim_.releaseFills();
        sim_.holdFills();
        ++fillRounds_;
    }

    void RestoreClosedPositions(Clock::time_point now) {
        bool restored = false;
        for (const sim::Holding& h : demoHoldings_) {
            const int conId = h.contract.conId;
            const auto held = sim_.position(account_, conId);
            if (held) {
                missingSince_.erase(conId);
                if (std::fabs(held->quantity - h.quantity) < 1e-9) continue;
                // Only closing orders trade here, and each closes a whole position.
                ++strayQuantities_;
                // Put right at once, so that the next look does not count the same stray again.
                sim_.setPosition(account_, conId, h.quantity, h.averageCost);
                continue;
            }
            // emplace leaves an existing entry alone, so the wait runs from the first look that
            // missed the position. Missed at 5.1 s with a wait of 2000 ms, it returns at the first
            // look from 7.1 s on.
            const auto since = missingSince_.emplace(conId, now).first->second;
            if (now - since < options_.restoreAfter) continue;
            missingSince_.erase(conId);
            sim_.setPosition(account_, conId, h.quantity, h.averageCost);
            ++restores_;
            restored = true;
        }
        // The sales' proceeds go again, so that the equity stays that of the demo.
        if (restored) sim_.setCash(account_, demoCash_);
    }

    bool Report() {
        const auto received = sim_.received();
        std::ostringstream out;
        // 17 significant digits bring a double back unchanged when it is read again.
        out.precision(17);
        for (const auto& r : received) {
            const auto* placed = std::get_if<tws::out::PlaceOrder>(&r.message);
            if (placed == nullptr) continue;
            out << "order " << placed->orderId << ' ' << Word(placed->contract.symbol) << ' '
                << Word(placed->contract.secType) << ' ' << Word(placed->order.action) << ' '
                << placed->order.totalQuantity << '\n';
        }
        out << "ticks " << ticks_ << '\n'
            << "restarts " << restarts_ << '\n'
            << "fillRounds " << fillRounds_ << '\n'
            << "restores " << restores_ << '\n'
            << "doubled " << doubled_ << '\n'
            << "strayQuantities " << strayQuantities_ << '\n'
            << "recorded " << received.size() << '\n'
            << "end\n";
        return WriteAll(report_, out.str());
    }

    // Finish splits the line at blanks, so an empty field would shift those after it; the dash
    // keeps its place.
    static std::string Word(const std::string& text) { return text.empty() ? "-" : text; }

    const SimOptions options_;
    const int control_;
    const int report_;
    sim::TwsSimulator sim_;
    std::string account_;
    std::vector<sim::Holding> demoHoldings_;
    double demoCash_ = 0;
    std::map<int, Clock::time_point> missingSince_;
    long long ticks_ = 0;
    long long restarts_ = 0;
    long long fillRounds_ = 0;
    long long restores_ = 0;
    long long doubled_ = 0;
    long long strayQuantities_ = 0;
};

// Reads one line, waiting at most until `deadline`; false on a time-out or end of input.
bool ReadLine(int fd, std::string& buffer, std::string& line, Clock::time_point deadline) {
    for (;;) {
        // The buffer comes first: one read may have brought several lines, and poll would not
        // report those again.
        const auto nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // At end of input a last piece without its newline is not returned as a line.
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

SimChild::SimChild(const SimOptions& options) {
    int control[2];
    int report[2];
    // Close-on-exec, because a program started later would otherwise inherit the control pipe's
    // write end and hold off the hang-up the child waits for.
    if (::pipe2(control, O_CLOEXEC) != 0) return;
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        return;
    }
    pid_ = ::fork();
    // Each side closes the ends it does not use. If the child kept its copy of the control pipe's
    // write end, it would never see the hang-up; if the parent kept the report's, it would never
    // see end of input.
    if (pid_ == 0) {
        // Ends with the driver, however the driver ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(control[1]);
        ::close(report[0]);
        // A write to a driver that is gone then fails in WriteAll instead of killing the child.
        std::signal(SIGPIPE, SIG_IGN);
        // The inner block destroys the simulator before _exit, which runs no destructors and
        // leaves alone the exit handlers and unwritten output copied from the parent.
        int code = 1;
        {
            SimWork work(options, control[0], report[1]);
            code = work.Run();
        }
        ::_exit(code);
    }
    ::close(control[0]);
    ::close(report[1]);
    control_ = control[1];
    report_ = report[0];
    if (pid_ < 0) return;

    std::string line;
    // On a time-out the port stays 0, and the child runs on until the destructor ends it.
    if (!ReadLine(report_, buffer_, line, Clock::now() + std::chrono::seconds(30))) return;
    std::istringstream in(line);
    std::string word, positionsWord;
    unsigned port = 0;
    in >> word >> port >> positionsWord >> demoPositions_;
    if (word == "port" && port > 0 && port < 65536)
        port_ = static_cast<unsigned short>(port);
    else
        std::fprintf(stderr, "soak: the simulator did not start: %s\n", line.c_str());
}

// After Finish has reaped the child only the report pipe is left to close; otherwise the child is
// terminated and waited for, so that no zombie remains.
SimChild::~SimChild() {
    if (control_ >= 0) ::close(control_);
    if (report_ >= 0) ::close(report_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Works once: a second call finds the control pipe closed and returns nullopt.
std::optional<SimReport> SimChild::Finish(std::chrono::milliseconds bound) {
    if (pid_ <= 0 || control_ < 0) return std::nullopt;
    ::close(control_);
    // Forgotten at once, since the number may soon belong to another descriptor that the
    // destructor must not close.
    control_ = -1;
    const auto deadline = Clock::now() + bound;
    SimReport report;
    std::string line;
    bool ended = false;
    while (!ended && ReadLine(report_, buffer_, line, deadline)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "order") {
            ReceivedOrder o;
            in >> o.orderId >> o.symbol >> o.secType >> o.action >> o.quantity;
            report.orders.push_back(o);
        } else if (key == "ticks") {
            in >> report.ticks;
        } else if (key == "restarts") {
            in >> report.restarts;
        } else if (key == "fillRounds") {
            in >> report.fillRounds;
        } else if (key == "restores") {
            in >> report.restores;
        } else if (key == "doubled") {
            in >> report.doubled;
        } else if (key == "strayQuantities") {
            in >> report.strayQuantities;
        } else if (key == "recorded") {
            in >> report.recorded;
        } else if (key == "end") {
            // Only this line tells a whole report from one cut short.
            ended = true;
        }
    }
    int status = 0;
    // A reaped pid may be given to another process, so the destructor must not signal it.
    if (::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return report;
}

} // namespace soak
