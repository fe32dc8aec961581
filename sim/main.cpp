// tervalo-tws-sim: a fake TWS serving a demo account on 127.0.0.1, so that Tervalo can be
// watched at work without a broker account.

#include "sim/Console.h"
#include "sim/DemoAccount.h"
#include "sim/DemoTicker.h"
#include "sim/TwsSimulator.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// Set by the signal handler and polled by the main loop. volatile sig_atomic_t is the type a
// handler may write while other code reads it; a lock or a stream call inside the handler could
// deadlock or corrupt state.
volatile std::sig_atomic_t g_stop = 0;

// Only raises the flag. The shutdown itself runs in main once the loop sees it, at the latest when
// the current pass ends.
void onSignal(int) {
    g_stop = 1;
}

// Printed on stdout by --help and on stderr after a usage error. The defaults and ranges quoted
// here are plain text that repeats main's initial values and parseNumber limits (port 7496, seed
// 1, volatility 0.08, pause 30), so a change there has to be made here too.
const char* const kUsage =
    "Usage: tervalo-tws-sim [--port N] [--seed N] [--ticks-per-second N]\n"
    "                       [--volatility PERCENT] [--fa]\n"
    "                       [--no-live-data SYMBOLS] [--delayed-offer] [--read-only]\n"
    "                       [--reject-orders SYMBOLS] [--no-trading SYMBOLS]\n"
    "                       [--precaution-size N] [--session-closed SYMBOLS]\n"
    "                       [--session-opens TEXT]\n"
    "                       [--restart-every N | --restart-at HH:MM]\n"
    "                       [--restart-pause N] [--split-account-download MS] [--help]\n"
    "\n"
    "A fake TWS that serves a demo account to API clients on 127.0.0.1 only:\n"
    "stocks, a future, an option, a short position, cash and a resting limit\n"
    "order, with prices moving as a seeded random walk. Market orders fill at\n"
    "the current price. One line is printed per request served.\n"
    "\n"
    "  --port N   port to listen on (default 7496; 0 takes a free port)\n"
    "  --seed N   seed of the price walk (default 1)\n"
    "  --ticks-per-second N\n"
    "             price changes a second, over all instruments (1 to 100000; default one\n"
    "             a second for each instrument); prices wander as fast at any rate\n"
    "  --volatility PERCENT\n"
    "             how far a price wanders in a minute, one standard deviation in percent\n"
    "             (above 0, up to 100; default 0.08, slow enough that a guard of 1 % does not "
    "fire\n"
    "             in the first minutes on its own)\n"
    "  --fa       an FA login: master DF1234567, sub-accounts DU1234568, DU1234569\n"
    "  --no-live-data SYMBOLS\n"
    "             no live market-data permission for these symbols (comma list, e.g.\n"
    "             AAPL,ES): a live request gets error 354, a client that asked for\n"
    "             market data type 3 or 4 gets delayed prices\n"
    "  --delayed-offer\n"
    "             refuse those live requests with error 10089 (delayed data on offer)\n"
    "  --read-only\n"
    "             a read-only API: every order and cancel is refused with error 321\n"
    "  --reject-orders SYMBOLS\n"
    "             orders for these symbols are accepted, then rejected (error 201,\n"
    "             status Inactive)\n"
    "  --no-trading SYMBOLS\n"
    "             no trading permission for these symbols: orders get error 460\n"
    "  --precaution-size N\n"
    "             the Size Limit of TWS's order precautions: an order for more than N\n"
    "             units is held back with error 451 (as without \"Bypass Order\n"
    "             Precautions for API Orders\")\n"
    "  --session-closed SYMBOLS\n"
    "             the session of these symbols is closed: a market order is accepted with\n"
    "             warning 399 and works unfilled\n"
    "  --session-opens TEXT\n"
    "             when that warning says the session opens (default\n"
    "             \"<tomorrow> 09:30:00 US/Eastern\")\n"
    "\n"
    "Cancels follow TWS: client id 0 may cancel the orders of every client (TWS binds\n"
    "them to it), any other client only its own (error 10147 otherwise).\n"
    "\n"
    "  --restart-every N\n"
    "             TWS's daily restart every N seconds: every client is dropped and\n"
    "             connections are refused for a while; the account stays as it is\n"
    "  --restart-at HH:MM\n"
    "             the same once a day at this local time\n"
    "  --restart-pause N\n"
    "             seconds a restart refuses connections (default 30)\n"
    "  --split-account-download MS\n"
    "             send each account download in two parts, as TWS does with a large\n"
    "             account: the account values at once, the portfolio rows and the\n"
    "             download's end MS milliseconds later (1 to 600000)\n"
    "  --help     show this text\n"
    "\n"
    "Commands typed on standard input move prices, hold and fill orders, drop the\n"
    "link or send TWS's warnings, so that a firing can be rehearsed; type help.\n";

// Keeps output lines whole: say is called by the main loop and, as the simulator's logger, by the
// serving thread.
std::mutex g_out;

// The time is read with the lock held, so stamps are taken in the order the lines are printed. The
// flush after each line makes it show at once even when stdout is a pipe or a file, which would
// otherwise be buffered in blocks.
void say(const std::string& line) {
    std::lock_guard lock(g_out);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    std::fprintf(stdout, "%s %s\n", stamp, line.c_str());
    std::fflush(stdout);
}

// Accepts plain decimal digits up to max. The digit check comes first because strtoull alone would
// take leading blanks and a sign, and would turn "-1" into a huge number. On an empty or non-digit
// text `out` is untouched, but a number that is too large has already been stored: "70000" against
// 65535 returns false with 70000 in `out`, so callers must give up on false.
bool parseNumber(const std::string& text, unsigned long long max, unsigned long long& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull reports overflow only through errno and does not clear it on success, so a value
    // left by an earlier call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    out = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && out <= max;
}

// Calls `each` with the conId of every symbol of a comma list; false (and `unknown` set) for
// a symbol the demo account does not hold.
template <class Each>
bool forEachSymbol(const sim::TwsSimulator& sim, const std::string& list, std::string& unknown,
                   Each each) {
    // For "AAPL,ES" the first pass takes [0,4) and moves start to 5; the second finds no comma,
    // takes the rest and moves start to 8, past the end, which ends the loop. An empty list runs
    // no pass and counts as success.
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string symbol = list.substr(start, comma - start);
        start = comma + 1;
        // Doubled, leading or trailing commas are tolerated: "AAPL,,ES" names two symbols.
        if (symbol.empty()) continue;
        bool found = false;
        for (const int id : sim.instrumentIds()) {
            // The match is exact: case counts and blanks around a symbol are not trimmed.
            if (sim.details(id).summary.symbol != symbol) continue;
            // The search goes on after a match, since several instruments can share a symbol, as
            // an option does with its underlying, and each of them must get the setting.
            each(id);
            found = true;
        }
        if (!found) {
            // Symbols earlier in the list have already been handed to `each` by now; nothing is
            // undone, so the caller should treat false as fatal.
            unknown = symbol;
            return false;
        }
    }
    return true;
}

// "2026-12-18 09:30:00 US/Eastern" for tomorrow's date here.
std::string tomorrowAtTheOpen() {
    const std::time_t t = std::time(nullptr) + 24 * 3600;
    std::tm local{};
    localtime_r(&t, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return std::string(day) + " 09:30:00 US/Eastern";
}

// Lines typed on standard input, read on a thread of their own and run by the main loop.
struct Typed {
    // Guards `lines`, which the reader thread appends to and the main loop empties.
    std::mutex mutex;
    std::deque<std::string> lines;
};

// Takes the shared_ptr by value so that this detached thread holds its own reference: the queue
// stays alive even after main has let go of its copy. Characters after the last newline are
// dropped when input ends.
void readLines(std::shared_ptr<Typed> typed) {
    std::string line;
    // An int, not a char, so that EOF stays distinct from every byte value.
    int c = 0;
    // A read from the terminal by a job in the background fails (SIGTTIN is ignored) and ends
    // the console rather than stopping the simulator.
    while ((c = std::fgetc(stdin)) != EOF) {
        if (c != '\n') {
            // Caps the memory one line can take: the first 1024 characters are kept and the rest
            // is ignored up to the newline.
            if (line.size() < 1024) line.push_back(static_cast<char>(c));
            continue;
        }
        // Locked only for the push, not around fgetc. A lock held during a blocking read would
        // stall the main loop, which takes the same mutex on every pass.
        std::lock_guard lock(typed->mutex);
        typed->lines.push_back(line);
        line.clear();
    }
}

// Returns the exit status for main to pass on: 2 for bad arguments, against 1 when the port cannot
// be opened.
int usageError(const std::string& problem) {
    std::fprintf(stderr, "tervalo-tws-sim: %s\n\n%s", problem.c_str(), kUsage);
    return 2;
}

} // namespace

// Works in a fixed order: parse the arguments, install the demo account, apply the settings, start
// serving, then loop until a signal or the console ends it. The settings are made before start so
// that the first client already meets them.
int main(int argc, char** argv) {
    unsigned long long port = 7496;
    unsigned long long seed = 1;
    unsigned long long ticksPerSecond = 0; // 0: one a second for each instrument
    bool fa = false;
    bool delayedOffer = false;
    bool readOnly = false;
    // The symbol lists stay plain text during parsing, because symbols can be looked up only once
    // the demo account has been installed.
    std::string noLiveData;
    std::string rejectOrders;
    std::string noTrading;
    std::string sessionClosed;
    std::string sessionOpens;
    unsigned long long precautionSize = 0;
    unsigned long long restartEvery = 0;
    int restartAtMinute = -1; // minutes after local midnight
    unsigned long long restartPause = 30;
    unsigned long long splitDownloadMs = 0;
    double volatility = 0.08; // percent a minute
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        std::string value;
        const auto eq = arg.find('=');
        // Allows "--port=7497" beside "--port 7497". The split is at the first '=', so a value may
        // itself contain one.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // Gets the option's value from the '=' form or else from the next argument, advancing k so
        // that the loop does not read it again as an option. "--port=" counts as given but empty:
        // it does not swallow the next argument, and the caller's own check then refuses it. False
        // means the command line ended.
        auto takeValue = [&]() -> bool {
            if (!value.empty() || eq != std::string::npos) return true;
            if (k + 1 >= argc) return false;
            value = argv[++k];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--fa") {
            fa = true;
        } else if (arg == "--delayed-offer") {
            delayedOffer = true;
        } else if (arg == "--read-only") {
            readOnly = true;
        } else if (arg == "--no-live-data") {
            if (!takeValue() || value.empty())
                return usageError("--no-live-data needs symbols, e.g. AAPL,ES");
            noLiveData = value;
        } else if (arg == "--reject-orders") {
            if (!takeValue() || value.empty())
                return usageError("--reject-orders needs symbols, e.g. ES");
            rejectOrders = value;
        } else if (arg == "--no-trading") {
            if (!takeValue() || value.empty())
                return usageError("--no-trading needs symbols, e.g. ES");
            noTrading = value;
        } else if (arg == "--session-closed") {
            if (!takeValue() || value.empty())
                return usageError("--session-closed needs symbols, e.g. AAPL,MSFT");
            sessionClosed = value;
        } else if (arg == "--session-opens") {
            if (!takeValue() || value.empty())
                return usageError("--session-opens needs a text, e.g. \"2026-12-18 09:30:00 "
                                  "US/Eastern\"");
            sessionOpens = value;
        } else if (arg == "--precaution-size") {
            // Zero is refused because it is the internal mark for no limit, which is what leaving
            // the option out gives.
            if (!takeValue() || !parseNumber(value, 1000000000, precautionSize) ||
                precautionSize == 0)
                return usageError("--precaution-size needs a whole number from 1 to 1000000000");
        } else if (arg == "--restart-every") {
            if (!takeValue() || !parseNumber(value, 86400 * 7, restartEvery) || restartEvery == 0)
                return usageError("--restart-every needs a number of seconds from 1 to 604800");
        } else if (arg == "--restart-at") {
            unsigned long long h = 0, m = 0;
            // A missing value and a missing colon both end up as npos, so one test covers them,
            // and it comes first so that substr never works from npos. "23:45" gives 23 * 60 + 45
            // = 1425.
            const auto colon = takeValue() ? value.find(':') : std::string::npos;
            if (colon == std::string::npos || !parseNumber(value.substr(0, colon), 23, h) ||
                !parseNumber(value.substr(colon + 1), 59, m))
                return usageError("--restart-at needs a local time HH:MM, e.g. 23:45");
            restartAtMinute = static_cast<int>(h * 60 + m);
        } else if (arg == "--restart-pause") {
            if (!takeValue() || !parseNumber(value, 3600, restartPause))
                return usageError("--restart-pause needs a number of seconds from 0 to 3600");
        } else if (arg == "--split-account-download") {
            if (!takeValue() || !parseNumber(value, 600000, splitDownloadMs) ||
                splitDownloadMs == 0)
                return usageError(
                    "--split-account-download needs a number of milliseconds from 1 to 600000");
        } else if (arg == "--port") {
            // The limit of 65535 ensures that the later cast to unsigned short loses nothing.
            if (!takeValue() || !parseNumber(value, 65535, port))
                return usageError("--port needs a port number from 0 to 65535");
        } else if (arg == "--seed") {
            if (!takeValue() || !parseNumber(value, ~0ULL, seed))
                return usageError("--seed needs a non-negative whole number");
        } else if (arg == "--volatility") {
            // `end` stays null when no value was given, and the check below relies on that.
            // Trailing text such as "0.08%" leaves *end non-zero and is refused; writing
            // !(volatility > 0) instead of volatility <= 0 also refuses NaN, for which every
            // ordered comparison is false.
            char* end = nullptr;
            if (takeValue() && !value.empty()) volatility = std::strtod(value.c_str(), &end);
            if (value.empty() || end == nullptr || *end != '\0' || !(volatility > 0) ||
                volatility > 100)
                return usageError("--volatility needs a percentage above 0, up to 100, e.g. 0.08");
        } else if (arg == "--ticks-per-second") {
            if (!takeValue() || !parseNumber(value, 100000, ticksPerSecond) || ticksPerSecond == 0)
                return usageError("--ticks-per-second needs a whole number from 1 to 100000");
        } else {
            return usageError("unknown argument \"" + arg + "\"");
        }
    }

    // restartAtMinute is tested with >= 0 because 0 is a real choice, midnight; -1 stands for not
    // given.
    if (restartEvery != 0 && restartAtMinute >= 0)
        return usageError("--restart-every and --restart-at exclude each other");

    sim::TwsSimulator sim(static_cast<unsigned short>(port));
    // Has to come before the symbol lists are applied, as forEachSymbol searches the instruments
    // the simulator holds at that moment.
    const sim::DemoAccount demo = sim::installDemoAccount(sim, fa);
    std::string unknown;
    // The && chain stops at the first list with an unknown symbol, so `unknown` still names that
    // symbol when the error is printed.
    const bool symbolsKnown =
        forEachSymbol(
            sim, noLiveData, unknown,
            [&](int conId) { sim.setLiveData(conId, false, delayedOffer ? 10089 : 354); }) &&
        forEachSymbol(sim, rejectOrders, unknown, [&](int conId) {
            sim.rejectOrders(conId, "The simulator was told to reject orders for this contract");
        });
    // Must be settled before closeSession is called, because an empty text there means opening the
    // session.
    if (sessionOpens.empty()) sessionOpens = tomorrowAtTheOpen();
    const bool moreSymbolsKnown =
        symbolsKnown &&
        forEachSymbol(sim, noTrading, unknown,
                      [&](int conId) { sim.setTradingPermission(conId, false); }) &&
        forEachSymbol(sim, sessionClosed, unknown,
                      [&](int conId) { sim.closeSession(conId, sessionOpens); });
    if (!moreSymbolsKnown) return usageError("the demo account has no symbol \"" + unknown + "\"");
    sim.setPrecautionarySize(static_cast<double>(precautionSize));
    sim.setReadOnly(readOnly);
    sim.splitAccountDownloads(std::chrono::milliseconds(splitDownloadMs));
    // Set before start so that the first connection is logged too. From then on say also runs on
    // the serving thread.
    sim.setLogger(say);
    try {
        sim.start();
    } catch (const sim::ListenError& e) {
        std::fprintf(stderr, "tervalo-tws-sim: %s\n", e.what());
        return 1;
    }

    // Until these handlers are in place Ctrl+C ends the process at once; afterwards it only sets
    // g_stop, and the loop leaves through sim.stop().
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Must precede the reader thread: by default a background job that reads its terminal is
    // stopped as a whole, serving thread included.
    std::signal(SIGTTIN, SIG_IGN);
    sim::Console console(sim);
    const auto typed = std::make_shared<Typed>();
    // Detached: a read that waits for a line must not hold up the end.
    std::thread(readLines, typed).detach();

    std::string accounts;
    for (const auto& a : demo.accounts)
        accounts += (accounts.empty() ? "" : ",") + a;
    // Asks the simulator for the port instead of printing the option, since with --port 0 the real
    // number is known only after start.
    say("tervalo-tws-sim serving " + std::string(fa ? "the FA login " : "the account ") + accounts +
        " on 127.0.0.1:" + std::to_string(sim.port()) + " (seed " + std::to_string(seed) +
        "); Ctrl+C stops it");

    // Prices step at the rate asked for; account updates go out every few seconds, as TWS
    // pushes them now and then while prices move.
    using Clock = std::chrono::steady_clock;
    const double rate = ticksPerSecond != 0 ? static_cast<double>(ticksPerSecond)
                                            : static_cast<double>(sim.instrumentIds().size());
    // Turns percent a minute into a fraction for one second. A random walk's deviation grows with
    // the square root of time, hence the division by sqrt(60): 0.08 gives 0.0008 / 7.746, about
    // 0.000103 a second, which over 60 seconds adds up to 0.0008 again.
    sim::DemoTicker ticker(sim, seed, rate, Clock::now() + std::chrono::seconds(1),
                           volatility / 100 / std::sqrt(60.0));
    auto nextPublish = Clock::now() + std::chrono::seconds(5);
    auto nextRestart = Clock::now() + std::chrono::seconds(restartEvery);
    // No tm_yday is -1, so the first match restarts, even when the program is launched within that
    // very minute.
    int lastRestartDay = -1;
    const auto pause = std::chrono::seconds(restartPause);
    while (!g_stop) {
        // Short sleeps, so that a signal is seen soon.
        const auto wake = std::min(
            {ticker.nextDue(), nextPublish, Clock::now() + std::chrono::milliseconds(100)});
        std::this_thread::sleep_until(wake);
        const auto now = Clock::now();
        if (restartEvery != 0 && now >= nextRestart) {
            // Counted from now, not from the missed due time, so a delayed loop does not run
            // several restarts in a row to catch up.
            nextRestart = now + std::chrono::seconds(restartEvery);
            sim.restart(pause);
        }
        if (restartAtMinute >= 0) {
            const std::time_t t = std::time(nullptr);
            std::tm local{};
            localtime_r(&t, &local);
            // The chosen minute lasts for hundreds of passes; remembering the day of the year lets
            // only the first of them restart.
            if (local.tm_hour * 60 + local.tm_min == restartAtMinute &&
                local.tm_yday != lastRestartDay) {
                lastRestartDay = local.tm_yday;
                sim.restart(pause);
            }
        }
        std::deque<std::string> lines;
        {
            std::lock_guard lock(typed->mutex);
            // Takes the whole queue in one short step, so the commands run without the lock and
            // the reader can go on queuing meanwhile.
            lines.swap(typed->lines);
        }
        for (const std::string& line : lines) {
            const std::string answer = console.Run(line);
            // Answers go to stderr and the log to stdout, so the two can be redirected apart. A
            // line that yields no answer is not logged.
            std::fputs(answer.c_str(), stderr);
            if (!answer.empty()) say("typed: " + line);
        }
        // Tested after the whole batch, so lines queued behind the one that quits are still passed
        // to the console.
        if (console.Quit()) break;
        // Frozen, the steps are still taken off the schedule: a thaw goes on from now.
        if (console.Frozen())
            ticker.skip(now);
        else
            ticker.advance(now);
        if (now >= nextPublish) {
            // Advances from the due time, not from now, which keeps the five-second rhythm free of
            // drift; after a long stall the missed updates follow on successive passes. Updates go
            // out while prices are frozen as well.
            nextPublish += std::chrono::seconds(5);
            sim.publishAccountUpdates();
        }
    }
    // Called explicitly, ahead of the destructor, because it joins the serving thread: no logger
    // line can then appear after the closing message.
    sim.stop();
    say("tervalo-tws-sim stopped");
    return 0;
}
