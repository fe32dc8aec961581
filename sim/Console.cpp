/*
 * Turns one typed line into an action on the simulator and the text that answers it. Run splits
 * the line into words, matches the first in any case, checks the arguments and only then touches
 * the simulator, so a refused line changes nothing. Freeze, thaw and quit only set flags here: the
 * caller has to read them through Frozen and Quit and act on them.
 */
#include "sim/Console.h"

#include "sim/TwsSimulator.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// Splits on any run of white space, so a blank line gives no words at all; Run checks for that
// before it looks at the first one.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for the negative values
    // that a plain char can hold for bytes beyond ASCII.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A finite number written whole ("-3", "180.5", "-3%" when `percent`), or nothing.
bool ReadNumber(std::string text, bool percent, double& out) {
    // Only one sign is removed: "-3%" becomes "-3", while a lone "%" becomes empty and is refused
    // below.
    if (percent && !text.empty() && text.back() == '%') text.pop_back();
    if (text.empty() || text.size() > 32) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it can't use, so "180x" is caught by looking for the
    // terminator. The finiteness test refuses "inf", "nan" and overflows such as "1e999". `out` is
    // written even when the answer is false.
    return end != nullptr && *end == '\0' && std::isfinite(out);
}

std::string Price(double price) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", price);
    return text;
}

} // namespace

const char* Console::Help() {
    return "Commands (one a line):\n"
           "  price SYMBOL PRICE   set the last price, e.g. price AAPL 180\n"
           "  move SYMBOL PERCENT  move the price by a percentage, e.g. move ES -2\n"
           "  freeze | thaw        stop the prices wandering, or let them wander again\n"
           "  hold | fill          hold market orders unfilled, or fill those held\n"
           "  drop                 drop every API connection, as when TWS goes away\n"
           "  restart SECONDS      TWS's daily restart: dropped, refused for a while\n"
           "  error CODE           send TWS's message of that code, e.g. error 1100\n"
           "                       (link to IB lost), 1102 (restored), 2110\n"
           "  help | quit\n";
}

int Console::Find(const std::string& symbol) const {
    const std::string wanted = Lower(symbol);
    // Several instruments may share a symbol, such as a stock and its option; the first id in the
    // simulator's order wins. As 0 means "none", no instrument may use it as its id.
    for (const int id : sim_.instrumentIds())
        if (Lower(sim_.details(id).summary.symbol) == wanted) return id;
    return 0;
}

std::string Console::Run(const std::string& line) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) return {};
    const std::string command = Lower(w[0]);
    const auto wrong = [&](const std::string& usage) { return "Usage: " + usage + "\n"; };
    if (command == "help" || command == "?") return Help();
    if (command == "quit" || command == "exit") {
        quit_ = true;
        return "Stopping\n";
    }
    if (command == "price" || command == "move") {
        const bool move = command == "move";
        const std::string usage = move ? "move SYMBOL PERCENT" : "price SYMBOL PRICE";
        double number = 0;
        if (w.size() != 3 || !ReadNumber(w[2], move, number)) return wrong(usage);
        const int id = Find(w[1]);
        if (id == 0) return "The demo account has no symbol \"" + w[1] + "\"\n";
        const double last = sim_.quote(id).last;
        const double price = move ? last * (1 + number / 100) : number;
        // Negating `price > 0` also refuses NaN. The percentage needs its own bounds: with a last
        // price of -1 (no value), a move of -200 would give -1 * (1 - 2) = 1, which passes the
        // first test alone.
        if (!(price > 0) || (move && (number <= -100 || number > 1000)))
            return "A price must stay above 0\n";
        sim_.setPrice(id, price);
        const std::string symbol = sim_.details(id).summary.symbol;
        // The price is read back rather than echoed, since the simulator rounds it to the
        // instrument's tick; `last` was copied before the change and is still the old price.
        return symbol + " at " + Price(sim_.quote(id).last) + " (was " + Price(last) + ")\n";
    }
    // Commands without arguments need to stand alone on the line: "freeze now" falls through to
    // the unknown-command answer.
    if (w.size() == 1 && command == "freeze") {
        frozen_ = true;
        return "Prices stand still until \"thaw\"\n";
    }
    if (w.size() == 1 && command == "thaw") {
        frozen_ = false;
        return "Prices wander again\n";
    }
    if (w.size() == 1 && command == "hold") {
        sim_.holdFills();
        return "Market orders are held unfilled until \"fill\"\n";
    }
    if (w.size() == 1 && command == "fill") {
        sim_.releaseFills();
        return "Held market orders filled\n";
    }
    if (w.size() == 1 && command == "drop") {
        sim_.dropConnections();
        return "Every API connection dropped\n";
    }
    if (command == "restart") {
        double seconds = 0;
        if (w.size() != 2 || !ReadNumber(w[1], false, seconds) || seconds < 0 || seconds > 3600)
            return wrong("restart SECONDS (0 to 3600)");
        // Fractions count to the millisecond, so 1.5 gives 1500. The cap of 3600 checked above
        // keeps the conversion far from overflow.
        sim_.restart(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
        return "Restarting: connections refused for " + w[1] + " s\n";
    }
    if (command == "error") {
        double code = 0;
        if (w.size() != 2 || !ReadNumber(w[1], false, code) || code != std::floor(code) ||
            code < 100 || code > 99999)
            return wrong("error CODE, e.g. error 1100");
        // The cast loses nothing: the code was checked as a double to be whole and within 100 to
        // 99999, so "1100.5" never gets here.
        sim_.sendError(static_cast<int>(code));
        return "Sent error " + w[1] + " to every client\n";
    }
    return "Unknown command \"" + w[0] + "\": type help\n";
}

} // namespace sim
