/*
 * Runs tervalo-service against a simulated TWS for a set time, restarting it with new guard
 * settings, and checks that the closing orders it reports match those the simulator received.
 * RunServiceSoak starts the simulator, then Run::Go drives one service process after another,
 * passing its output lines to Journal, which records firings and link losses. Afterwards Check
 * compares the firings with the simulator's report, CheckLog searches the log file, and Summary
 * prints the figures and gives the exit code. These steps share one list of faults, and the run
 * passes when it is empty. The report is taken after the service has stopped, so no order can
 * still be on its way.
 */
#include "ServiceSoak.h"

#include "FiringLine.h"
#include "ProcessFigures.h"
#include "SimChild.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is handed to posix_spawn so that the service
// inherits this process's environment.
extern char** environ;

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// tervalo-service as a child process, its standard output read line by line.
class ServiceProcess {
public:
    // Failure is not thrown: pid_ stays or becomes -1, and the caller has to check pid() before
    // relying on the process.
    explicit ServiceProcess(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        // O_CLOEXEC keeps the original pipe ends out of the child, and O_NONBLOCK lets Read empty
        // a pipe until EAGAIN instead of hanging once nothing is left.
        if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) return;
        if (::pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps exactly
        // these two as its standard output and error.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // posix_spawn takes pointers to mutable characters, so the arguments are copied; the copy
        // has to live until the call returns.
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The first argument is used as a path, with no search through PATH. After a failure the
        // content of pid_ is not specified, so it is set back to -1.
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // This process must give up its write ends: while it held them, reading would never reach
        // end of file after the child's exit.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~ServiceProcess() {
        // A set status_ means the process has already been reaped and its id may belong to another
        // one, so only an unreaped child is killed and waited for.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& errors() const { return errors_; }

    // Reads what has arrived, waiting at most `wait` for something; complete lines of
    // standard output are appended to `lines`.
    void Read(milliseconds wait, std::vector<std::string>& lines) {
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0) return;
        // A timeout and an interrupted poll both return without lines; callers read in a loop and
        // simply come again.
        if (::poll(p, 2, static_cast<int>(wait.count())) <= 0) return;
        char chunk[8192];
        for (ssize_t n; out_ >= 0 && (n = ::read(out_, chunk, sizeof chunk)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) break;
                // An error other than EINTR and EAGAIN is handled like end of file: reading stops
                // and what has arrived so far is kept.
                n = 0;
            }
            if (n == 0) break;
            partial_.append(chunk, static_cast<std::size_t>(n));
        }
        // A read can end in the middle of a line. With "a\nb" in the buffer, "a" is handed out and
        // "b" waits in partial_ for its newline.
        for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        for (ssize_t n; err_ >= 0 && (n = ::read(err_, chunk, sizeof chunk)) > 0;)
            errors_.append(chunk, static_cast<std::size_t>(n));
    }

    // Its exit status once it has ended (-1 when a signal ended it); nullopt while it runs.
    std::optional<int> Ended() {
        // waitpid can collect a child only once, so the status is remembered and later calls
        // return it without asking again.
        if (status_ || pid_ <= 0) return status_;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }

    // SIGTERM, as systemd stops it; reads its last lines until it has ended, at most `bound`.
    std::optional<int> Stop(milliseconds bound, std::vector<std::string>& lines) {
        if (pid_ <= 0) return std::nullopt;
        // Calling Ended() first avoids signalling an id that has already been reaped.
        if (!Ended()) ::kill(pid_, SIGTERM);
        const auto until = Clock::now() + bound;
        while (!Ended() && Clock::now() < until)
            Read(milliseconds(50), lines);
        // The service may write between the last read and its exit; this read without waiting
        // picks those lines up from the pipe.
        Read(milliseconds(0), lines);
        // Empty when the bound ran out. The process is then still running, and the destructor
        // kills it.
        return status_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string partial_;
    std::string errors_;
    std::optional<int> status_;
};

// What a run against the demo account never journals (but for the client's own 504, an
// order the link went down under).
const std::set<std::string> kFaults = {"Settings", "Closing Order Rejected",
                                       "Closing Order Refused", "Closing Order Held"};

// One closing line of a guard. CheckOrders relies on these being kept in the order they were
// journalled.
struct Firing {
    int life = 0;
    std::string guard;
    int sent = 0;
    int notSent = 0; // took an id and never reached TWS: the link went down under them
};

// One run of the service, from its start to its stop.
struct Life {
    int number = 0;
    pid_t pid = -1;
    Clock::time_point start;
    // The baseline for growth, taken once the warm-up has passed; empty for a life that ended
    // sooner.
    std::optional<Figures> warm;
    Figures last;
    // Empty unless Stop saw the process end, so a service that ended by itself or outlasted the
    // bound has none.
    std::optional<int> exit;
    std::size_t firings = 0;
};

// The guards armed for life `n`: they take turns, and each arming differs from every earlier
// one, so the file wins over the state the service kept (a new arming, not a restart).
std::string Arming(int n) {
    // The value depends on n alone, so no two lives get the same stop or target: n = 4 arms the
    // trailing stop again, now with stop=5 instead of 1.
    const std::string stop = std::to_string(1 + n);
    const std::string trailing =
        "[TrailingStop]\ndistance=0.01\nunit=Base Currency\nstop=" + stop + "\nengaged=true\n";
    // A target below any equity of the demo: it closes whatever is open.
    const std::string profit =
        "[ProfitTarget]\namount=0.01\nunit=Base Currency\ntarget=" + stop + "\nengaged=true\n";
    char time[16];
    // n counts as seconds after midnight, so 75 gives 00:01:15; the remainders keep both fields
    // below 60.
    std::snprintf(time, sizeof time, "00:%02d:%02d", n / 60 % 60, n % 60);
    const std::string after = std::string("[CloseAfter]\ntime=") + time + "\nengaged=true\n";
    char limit[32];
    // Rises by a cent with each life: n = 2 gives 0.03.
    std::snprintf(limit, sizeof limit, "%.2f", 0.01 * (1 + n));
    const auto daily = [&](bool flat) {
        return std::string("[DailyLoss]\nlimit=") + limit + "\nunit=Base Currency\nreset=00:00\n" +
               "flatUntilReset=" + (flat ? "true" : "false") + "\nengaged=true\n";
    };
    // Four sets of guards in turn. Life 1 has n = 0 and gets the trailing stop alone, life 2 three
    // guards at once, life 3 the daily loss that stays flat, life 4 the profit target with a daily
    // loss that does not.
    switch (n % 4) {
    case 0:
        return trailing;
    case 1:
        // Three at once: two of them find the positions closing already.
        return trailing + profit + after;
    case 2:
        return daily(true);
    default:
        return profit + daily(false);
    }
}

// Empty fields between two tabs are kept, so the columns hold their places; a tab at the very end
// adds no field.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, '\t');)
        parts.push_back(part);
    return parts;
}

// Every order the simulator received belongs to one firing and every order a firing sent
// arrived: the firings' orders in turn, by order id (TWS hands out ids that only grow,
// across restarts of either side). No firing sent two orders for one position.
std::vector<std::string> CheckOrders(const std::vector<Firing>& firings, const SimReport& r) {
    std::vector<std::string> faults;
    std::vector<ReceivedOrder> received = r.orders;
    // The matching below goes by order id, not by the order in which the simulator recorded them.
    std::sort(received.begin(), received.end(),
              [](const ReceivedOrder& a, const ReceivedOrder& b) { return a.orderId < b.orderId; });
    for (std::size_t k = 1; k < received.size(); ++k)
        if (received[k].orderId == received[k - 1].orderId)
            faults.push_back("order id " + std::to_string(received[k].orderId) + " received twice");
    // Runs on from one firing to the next. If two firings sent 2 and 1 orders and the ids 11, 12
    // and 13 arrived, the first takes 11 and 12 and the second 13.
    std::size_t next = 0;
    for (std::size_t k = 0; k < firings.size(); ++k) {
        const Firing& f = firings[k];
        std::set<std::string> positions;
        // Only sent orders are matched. Those not sent used up ids as well, so gaps in the
        // sequence are normal and only the order of ids counts.
        for (int j = 0; j < f.sent; ++j) {
            if (next >= received.size()) {
                faults.push_back("an order of firing " + std::to_string(k + 1) + " (" + f.guard +
                                 ", life " + std::to_string(f.life) +
                                 ") never reached the simulator");
                continue;
            }
            const ReceivedOrder& o = received[next++];
            // insert reports false when this firing already had an order for the same symbol and
            // type. The set is new for each firing, so a later firing may close the position again
            // after it was restored.
            if (!positions.insert(o.symbol + " " + o.secType).second)
                faults.push_back("firing " + std::to_string(k + 1) + " sent two orders for " +
                                 o.symbol + " " + o.secType);
        }
    }
    // Whatever the firings did not account for was sent without a journalled firing.
    for (; next < received.size(); ++next)
        faults.push_back("order " + std::to_string(received[next].orderId) + " (" +
                         received[next].action + " " + received[next].symbol +
                         ") belongs to no firing");
    if (r.doubled != 0)
        faults.push_back(std::to_string(r.doubled) +
                         " orders found a position that was already closing or closed");
    if (r.strayQuantities != 0)
        faults.push_back(std::to_string(r.strayQuantities) +
                         " positions left at a quantity no whole close gives");
    if (r.recorded >= 200000)
        faults.push_back("the simulator's record overflowed; orders may be missing from it");
    return faults;
}

// A file that cannot be opened gives an empty text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Run {
public:
    // Only a reference to the simulator is kept, so it has to outlive the run.
    Run(const ServiceSoakOptions& options, const SimChild& sim, std::string folder)
        : o_(options), sim_(sim), folder_(std::move(folder)), start_(Clock::now()) {}

    std::vector<std::string> faults;

    // Runs the service for the whole run; false when it had to stop early.
    bool Go() {
        if (!StartLife()) return false;
        auto nextReport = start_ + seconds(o_.reportEvery);
        // Without a rearm interval the due time lies beyond any clock reading, and the whole run
        // is a single life.
        auto nextRearm =
            o_.rearmEvery > 0 ? start_ + seconds(o_.rearmEvery) : Clock::time_point::max();
        // The number of firings when a rearm fell due; empty while none is due.
        std::optional<std::size_t> firingsWhenDue;
        const auto end = start_ + seconds(o_.seconds);
        while (Clock::now() < end) {
            std::vector<std::string> lines;
            service_->Read(milliseconds(100), lines);
            for (const std::string& line : lines)
                Journal(line);
            const auto now = Clock::now();
            if (const auto ended = service_->Ended()) {
                faults.push_back("life " + std::to_string(life_.number) +
                                 ": the service ended by itself with " + std::to_string(*ended) +
                                 ": " + service_->errors());
                // The process has already been reaped, so there is nothing to signal; the life is
                // only put on record.
                EndLife(false);
                return false;
            }
            // downSince_ starts at the start of the life, so a first connection that never comes
            // is caught as well. The flag limits this to one fault per life.
            if (!linkUp_ && now - downSince_ > seconds(60) && !downTooLongSaid_) {
                downTooLongSaid_ = true;
                faults.push_back("life " + std::to_string(life_.number) +
                                 ": the link did not come back within a minute");
            }
            if (!life_.warm && now - life_.start >= seconds(o_.warmUp)) {
                life_.warm = Measure(std::to_string(life_.pid));
                std::printf("soak: life %d warmed up (%lld s): rss %lld KiB, fds %lld\n",
                            life_.number, o_.warmUp, life_.warm->rssKib, life_.warm->fds);
            }
            if (now >= nextReport) {
                // Stepping from the due time and not from now keeps the reports from drifting when
                // a pass of the loop comes late.
                nextReport += seconds(o_.reportEvery);
                PrintFigures();
            }
            // Armed anew just after a firing, while its orders may still be working: the
            // next life must find them and send none again.
            if (now >= nextRearm) {
                if (!firingsWhenDue) firingsWhenDue = firings_.size();
                // If 7 firings were on record when the rearm fell due, it waits for the 8th, but
                // for 60 s at most, so that a quiet guard cannot hold up the next arming.
                if (firings_.size() > *firingsWhenDue || now >= nextRearm + seconds(60)) {
                    if (!EndLife(true) || !StartLife()) return false;
                    // Counted from the new start, so time spent waiting for a firing and stopping
                    // the service does not shorten the next life.
                    nextRearm = Clock::now() + seconds(o_.rearmEvery);
                    firingsWhenDue.reset();
                }
            }
        }
        // Has to come before EndLife, because the figures are read from the running process.
        PrintFigures();
        return EndLife(true);
    }

    // The simulator's account of what it received, checked against the firings.
    void Check(const std::optional<SimReport>& report) {
        if (!report) {
            faults.push_back("the simulator did not report");
            return;
        }
        // Kept for Summary, which leaves out the simulator's figures when there was no report.
        simReport_ = report;
        for (std::string& f : CheckOrders(firings_, *report))
            faults.push_back(std::move(f));
    }

    // The log file of the state folder, for what the journal's sinks never see.
    void CheckLog() {
        // The service writes its log into the state folder, which all lives share, so one search
        // after the last stop covers the whole run.
        const std::string log = ReadFile(State() + "/Tervalo.log");
        std::size_t count = 0;
        // The tabs on both sides tie the match to a whole column, and the text must be spelled
        // just as the log has it.
        for (std::size_t at = 0; (at = log.find("\tUnhandle Exception\t", at)) != std::string::npos;
             ++at)
            ++count;
        if (count > 0)
            faults.push_back(std::to_string(count) + " unhandled exceptions in Tervalo.log");
    }

    // Returns the exit code for the run: 0 without faults, 1 with any.
    int Summary() {
        long long sent = 0, notSent = 0;
        std::map<std::string, int> byGuard;
        long long silent = 0;
        for (const Firing& f : firings_) {
            sent += f.sent;
            notSent += f.notSent;
            ++byGuard[f.guard];
            if (f.sent == 0) ++silent;
        }
        std::printf("\nsoak summary (tervalo-service) after %lld s\n", o_.seconds);
        for (const Life& l : lives_) {
            std::printf("  life %d (pid %d): ", l.number, int(l.pid));
            if (l.warm)
                std::printf("rss %lld -> %lld KiB, fds %lld -> %lld after its warm-up",
                            l.warm->rssKib, l.last.rssKib, l.warm->fds, l.last.fds);
            else
                std::printf("too short to warm up (rss %lld KiB, fds %lld)", l.last.rssKib,
                            l.last.fds);
            std::printf(", %zu firings, exit %s\n", l.firings,
                        l.exit ? std::to_string(*l.exit).c_str() : "none");
        }
        std::printf("  allowed growth after a warm-up: %lld KiB, %lld fds\n", o_.rssGrowthKib,
                    o_.fdGrowth);
        std::printf("  armings: %zu (a new settings file and a restart each)\n", lives_.size());
        std::printf("  firings: %zu (", firings_.size());
        const char* sep = "";
        for (const auto& [guard, n] : byGuard) {
            std::printf("%s%s %d", sep, guard.c_str(), n);
            sep = ", ";
        }
        std::printf("; %lld found every position already closing)\n", silent);
        std::printf("  closing orders the service sent: %lld (and %lld not sent: the link went "
                    "down under them)\n",
                    sent, notSent);
        std::printf("  link losses: %d, the longest %lld s\n", linkLosses_, longestDown_);
        if (simReport_) {
            std::printf("  closing orders the simulator received: %zu\n",
                        simReport_->orders.size());
            std::printf("  price ticks: %lld; fill rounds: %lld; positions restored: %lld; TWS "
                        "restarts: %lld\n",
                        simReport_->ticks, simReport_->fillRounds, simReport_->restores,
                        simReport_->restarts);
        }
        if (faults.empty()) {
            std::printf("  every closing order matches one firing; no position got a second "
                        "order\nsoak: PASSED\n");
            return 0;
        }
        for (const std::string& f : faults)
            std::printf("  FAULT: %s\n", f.c_str());
        std::printf("soak: FAILED\n");
        return 1;
    }

private:
    std::string Config() const { return folder_ + "/service.conf"; }
    std::string State() const { return folder_ + "/state"; }

    bool StartLife() {
        life_ = Life{};
        // Only finished lives are in lives_, so numbers start at 1, while Arming counts from 0.
        life_.number = static_cast<int>(lives_.size()) + 1;
        // The temporary stream truncates the old settings and closes at the end of the statement,
        // so the file is complete before the service starts. The client id is the same in each
        // life, so a new life meets TWS as the same client whose orders may still be working.
        std::ofstream(Config()) << "[Connection]\nhost=127.0.0.1\nport=" << sim_.port()
                                << "\nclientId=17\n"
                                << Arming(life_.number - 1);
        // The state folder is also the same each time, so a new life starts with what the previous
        // one saved.
        service_ = std::make_unique<ServiceProcess>(std::vector<std::string>{
            o_.service, "--config", Config(), "--state-dir", State(), "--log-dir", State()});
        life_.pid = service_->pid();
        life_.start = Clock::now();
        // A life begins with its link down, which makes the time to the first connection count as
        // time without a link.
        linkUp_ = false;
        downSince_ = life_.start;
        downTooLongSaid_ = false;
        if (life_.pid <= 0) {
            faults.push_back("tervalo-service did not start: " + o_.service);
            return false;
        }
        std::printf("soak: life %d (pid %d) armed: %s\n", life_.number, int(life_.pid),
                    Armed().c_str());
        return true;
    }

    // The guard groups of the settings file, on one line.
    std::string Armed() const {
        std::string groups;
        // Arming gives the same text for the same number, so it can be built again here; life 2
        // yields "[TrailingStop] [ProfitTarget] [CloseAfter]".
        std::istringstream in(Arming(life_.number - 1));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.front() == '[') groups += (groups.empty() ? "" : " ") + line;
        return groups;
    }

    // Stops the service as systemd does; it must exit with 0.
    bool EndLife(bool stop) {
        // Measured before the stop, since the entries under /proc go away with the process.
        life_.last = Measure(std::to_string(life_.pid));
        std::vector<std::string> lines;
        if (stop) {
            // Lines that arrive during the stop are journalled too; a firing missed here would
            // leave its orders belonging to no firing.
            life_.exit = service_->Stop(seconds(30), lines);
            for (const std::string& line : lines)
                Journal(line);
            // This also holds for an empty exit, so a service still running after 30 s is a fault
            // as well.
            if (life_.exit != 0)
                faults.push_back("life " + std::to_string(life_.number) +
                                 ": SIGTERM did not end the service with 0: " + service_->errors());
        }
        // Growth is judged only against a warm baseline. With 20000 KiB then and 21000 KiB now it
        // is 1000 KiB, and growth equal to the allowance still passes.
        if (life_.warm) {
            const long long rss = life_.last.rssKib - life_.warm->rssKib;
            const long long fds = life_.last.fds - life_.warm->fds;
            if (rss > o_.rssGrowthKib)
                faults.push_back("life " + std::to_string(life_.number) +
                                 ": resident memory grew " + std::to_string(rss) +
                                 " KiB after the warm-up");
            if (fds > o_.fdGrowth)
                faults.push_back("life " + std::to_string(life_.number) +
                                 ": open descriptors grew by " + std::to_string(fds) +
                                 " after the warm-up");
        }
        lives_.push_back(life_);
        // Destroying the process object kills a service that outlasted the stop, so two lives
        // never overlap.
        service_.reset();
        // False for a life that ended by itself too, as its exit was never filled in.
        return life_.exit == 0;
    }

    void Journal(const std::string& line) {
        const std::vector<std::string> parts = Split(line);
        // The operation is the second column and the status the third; a line with fewer columns
        // is no journal entry.
        if (parts.size() < 3) return;
        const std::string& operation = parts[1];
        const std::string& status = parts[2];
        const auto now = Clock::now();
        if (FiringOperations().count(operation) != 0) {
            // A guard also journals lines without a count of closing orders, and those are no
            // firings. "6 closing orders sent, 1 not sent: no link to TWS" gives 6 and 1.
            if (const auto counts = FiringCountsIn(status)) {
                firings_.push_back({life_.number, operation, counts->sent, counts->notSent});
                ++life_.firings;
            }
        } else if (operation == "Connection to TWS") {
            // rfind with position 0 looks only at the start of the text, which makes it a prefix
            // test.
            if (status.rfind("Lost: ", 0) == 0) {
                ++linkLosses_;
                linkUp_ = false;
                downSince_ = now;
                std::printf("soak: life %d lost the link at %lld s\n", life_.number, Elapsed());
            } else if (status.rfind("OK: ", 0) == 0 || status.rfind("Connected again", 0) == 0) {
                // A repeated success while the link is up must not count, since downSince_ would
                // still hold the start of an earlier outage.
                if (!linkUp_) {
                    const long long down =
                        std::chrono::duration_cast<seconds>(now - downSince_).count();
                    longestDown_ = std::max(longestDown_, down);
                    if (linkLosses_ > 0 && status.rfind("OK: ", 0) != 0)
                        std::printf("soak: life %d has the link back at %lld s: %s\n", life_.number,
                                    Elapsed(), status.c_str());
                }
                linkUp_ = true;
            }
        } else if (kFaults.count(operation) != 0 && status.find(": 504 ") == std::string::npos) {
            // Reached for the fault operations unless the status carries code 504, which is
            // expected when the link goes down under an order. The colon and blank around the code
            // keep longer numbers from matching.
            faults.push_back("life " + std::to_string(life_.number) + " journalled: " + operation +
                             ": " + status);
        }
    }

    long long Elapsed() const {
        return std::chrono::duration_cast<seconds>(Clock::now() - start_).count();
    }

    void PrintFigures() {
        const Figures f = Measure(std::to_string(life_.pid));
        std::printf("[%6lld s] life %d: rss %lld KiB, fds %lld, firings %zu, closing orders %lld, "
                    "link %s\n",
                    Elapsed(), life_.number, f.rssKib, f.fds, firings_.size(), SentSoFar(),
                    linkUp_ ? "up" : "down");
        // Standard output is fully buffered when it goes to a file or pipe; without the flush the
        // progress of a long run would show up late.
        std::fflush(stdout);
    }

    long long SentSoFar() const {
        long long n = 0;
        for (const Firing& f : firings_)
            n += f.sent;
        return n;
    }

    const ServiceSoakOptions o_;
    const SimChild& sim_;
    const std::string folder_;
    const Clock::time_point start_;
    std::unique_ptr<ServiceProcess> service_;
    Life life_;
    // Finished lives only; the running one is in life_ until EndLife adds it here.
    std::vector<Life> lives_;
    std::vector<Firing> firings_;
    bool linkUp_ = false;
    Clock::time_point downSince_;
    bool downTooLongSaid_ = false;
    int linkLosses_ = 0;
    long long longestDown_ = 0;
    std::optional<SimReport> simReport_;
};

} // namespace

// Returns 0 for a passed run, 1 for a failed one or a setup that did not work, and 2 when there is
// no service to execute.
int RunServiceSoak(const ServiceSoakOptions& options) {
    if (::access(options.service.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "soak: no tervalo-service at %s\n", options.service.c_str());
        return 2;
    }
    // The simulator's process first, while this one has no threads.
    SimOptions simOptions;
    simOptions.ticksPerSecond = options.ticksPerSecond;
    simOptions.seed = options.seed;
    simOptions.restartEvery = seconds(options.restartEvery);
    SimChild sim(simOptions);
    if (sim.port() == 0 || sim.demoPositions() <= 0) {
        std::fputs("soak: the simulator did not start\n", stderr);
        return 1;
    }
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/tervalo-soak-service-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::fputs("soak: no temporary folder\n", stderr);
        return 1;
    }
    std::printf("soak: tervalo-service for %lld s against the demo account on 127.0.0.1:%u, %g "
                "ticks a second, armed anew every %lld s; settings, state and log in %s\n",
                options.seconds, unsigned(sim.port()), options.ticksPerSecond, options.rearmEvery,
                folder);
    // A write to a pipe whose reader is gone then fails with EPIPE instead of ending this process.
    // Ignored signals stay ignored across exec, so the services started below inherit this, while
    // the simulator started above does not.
    std::signal(SIGPIPE, SIG_IGN);
    Run run(options, sim, folder);
    // The result can be dropped, because each early stop has already added a fault; the checks
    // below still run on what was gathered.
    run.Go();
    run.Check(sim.Finish(seconds(60)));
    run.CheckLog();
    const int result = run.Summary();
    // After a failure the folder stays, so that the settings, state and log can be looked at.
    if (result == 0) {
        std::error_code ignored;
        // With an error code this overload reports failure without throwing, so a leftover folder
        // does not change the result.
        std::filesystem::remove_all(folder, ignored);
    }
    return result;
}

} // namespace soak
