// Holds the simulator against @stoqey/ib, an independent implementation of the TWS API.
//
// stoqey-against-sim.js connects @stoqey/ib to a TwsSimulator through a relay that keeps
// every byte the simulator sends, makes the requests Tervalo makes and prints each event
// @stoqey/ib emits as a JSON line. Two things are checked:
//  - every message the simulator sent, read with our decoder, comes out of @stoqey/ib as
//    its event, in the same order, with the same values (StoqeyEvents.h says how @stoqey/ib
//    represents them), and @stoqey/ib reports no message it could not decode;
//  - what @stoqey/ib decoded is what the simulator's books hold: the instruments it was
//    given, its quotes, cash, positions, working orders and managed accounts.

#include "../sim/ChildProcess.h"
#include "Json.h"
#include "RecordingRelay.h"
#include "StoqeyEvents.h"

#include "sim/Instruments.h"
#include "sim/TwsSimulator.h"
#include "tws/Messages.h"
#include "tws/Wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using interop::Json;

// A string rather than a literal, because paths and messages below are built by appending to it.
const std::string kInteropDir = TERVALO_INTEROP_DIR;
// Generous: node and the sanitizers on a small machine.
constexpr auto kBound = std::chrono::milliseconds(90s);

// ---- the account the simulator serves -----------------------------------------------------

constexpr const char* kAccount = "DU1234567";
// These conIds tie the fixtures together: the instrument table, the positions, the planned orders
// and the expected rows all look each other up by them, so a new instrument needs its own value
// here.
constexpr int kAapl = 265598;
constexpr int kMsft = 272093;
constexpr int kEs = 649180695;
constexpr int kCall = 713577430;

// What the simulator is given for one contract, and at the same time what the tests expect to read
// back from the events.
struct Instrument {
    tws::ContractDetails details;
    sim::Quote quote;
};

// Built on the first call and kept until the process ends, so references and pointers into it stay
// valid across tests. `instrument()` searches it by conId, which must therefore be unique within
// the list.
const std::vector<Instrument>& instruments() {
    static const std::vector<Instrument> all = {
        {sim::stock({kAapl, "AAPL", "NASDAQ", "APPLE INC", "Technology", "US0378331005"}),
         {.bid = 231.39,
          .ask = 231.41,
          .last = 231.40,
          .close = 229.85,
          .bidSize = 300,
          .askSize = 500,
          .lastSize = 100,
          .volume = 412300}},
        {sim::stock({kMsft, "MSFT", "NASDAQ", "MICROSOFT CORP", "Technology", "US5949181045"}),
         {.bid = 418.24,
          .ask = 418.26,
          .last = 418.25,
          .close = 421.10,
          .bidSize = 200,
          .askSize = 200,
          .lastSize = 100,
          .volume = 198400}},
        {sim::future({.conId = kEs}),
         {.bid = 5852.00,
          .ask = 5852.50,
          .last = 5852.25,
          .close = 5840.50,
          .bidSize = 12,
          .askSize = 15,
          .lastSize = 1,
          .volume = 1203400}},
        {sim::option({.conId = kCall, .underConId = kAapl}),
         {.bid = 9.80,
          .ask = 9.90,
          .last = 9.85,
          .close = 9.40,
          .bidSize = 10,
          .askSize = 12,
          .lastSize = 1,
          .volume = 3120}},
    };
    return all;
}

// Looks an instrument up by conId and returns a reference into the static table. An id that is not
// in the table throws, so a mistyped fixture ends the test with a message and not with an empty
// contract compared field by field.
const Instrument& instrument(int conId) {
    for (const auto& i : instruments())
        if (i.details.summary.conId == conId) return i;
    throw std::out_of_range("no instrument " + std::to_string(conId));
}

// ---- what the script is asked to do ---------------------------------------------------------

constexpr int kStockRequest = 9001;
// Each request gets its own id, because the tests sort the answers by id alone. `kUnknownRequest`
// goes with a symbol the simulator was never given, and `kUnknownOrderId` with a cancel for an
// order that is never placed.
constexpr int kFutureRequest = 9002;
constexpr int kOptionRequest = 9003;
constexpr int kUnknownRequest = 9004;
constexpr int kTicker = 1001;
constexpr int kUnknownOrderId = 9999;
// The notice that ends the part the test scripts while the script waits.
constexpr int kScriptedEnd = 1102;

// An order as the test plans it. `orderJson()` turns it into what the script places, and the tests
// later compare the events and the simulator's working order with the same fields.
struct PlannedOrder {
    int orderId;
    int conId;
    // The strings are literals, so a plain pointer lives long enough; none may be null, since
    // `orderJson()` dereferences `tif` and builds strings from the others.
    const char* action;
    tws::Decimal quantity;
    const char* orderType;
    double limit; // LMT only
    // An empty text means the order is sent without a tif.
    const char* tif;
};
// A market order that fills against the long stock position, and a limit order that rests.
const PlannedOrder kMarketOrder{500, kAapl, "SELL", 30, "MKT", 0, ""};
// The call is quoted 9.80 to 9.90, so a buy at 8.05 lies below the ask and has nothing to fill
// against. It has to rest, because the tests want it in the open orders first and cancelled with 0
// filled afterwards.
const PlannedOrder kLimitOrder{501, kCall, "BUY", 2, "LMT", 8.05, "GTC"};

// A contract as @stoqey/ib takes it, named by its fields and not by its conId.
Json requestBySymbol(const tws::ContractDetails& d, const std::string& exchange) {
    // The exchange comes from the caller and not from the contract, since a request may name a
    // routing exchange such as SMART; `ContractDetailsAreTheInstruments` expects the answer to
    // carry the one requested.
    const auto& c = d.summary;
    Json j = Json::object({{"symbol", c.symbol},
                           {"secType", c.secType},
                           {"exchange", exchange},
                           {"currency", c.currency}});
    // A future by its month; an option by its full date, strike, right and multiplier.
    const bool option = c.secType == "OPT";
    // The first six characters of a YYYYMMDD date are its month: 20241220 would become 202412 for
    // a future and stay whole for an option. A contract without an expiry leaves the member out
    // entirely.
    if (!c.expiry.empty())
        j.set("lastTradeDateOrContractMonth", option ? c.expiry : c.expiry.substr(0, 6));
    // Without these an option request would fit every strike and both rights of that date, while
    // the test wants exactly one contract back.
    if (option) {
        j.set("strike", c.strike);
        j.set("right", c.right);
        j.set("multiplier", d.multiplier);
    }
    return j;
}

// A contract as a portfolio update gives it, which is how Tervalo places its orders.
Json positionContract(const tws::ContractDetails& d) {
    // Every field is written even when it is empty, so a stock goes out with an empty right and
    // expiry. That differs from `requestBySymbol()`, which leaves out what does not apply.
    const auto& c = d.summary;
    return Json::object({{"conId", c.conId},
                         {"symbol", c.symbol},
                         {"secType", c.secType},
                         {"lastTradeDateOrContractMonth", c.expiry},
                         {"strike", c.strike},
                         {"right", c.right},
                         {"multiplier", d.multiplier},
                         {"exchange", c.exchange},
                         {"primaryExch", c.primaryExchange},
                         {"currency", c.currency},
                         {"localSymbol", c.localSymbol},
                         {"tradingClass", c.tradingClass}});
}

// Builds one entry of the plan's orders: the id, the contract in the form a portfolio update gives
// it, and the order. `o.conId` must be in the instrument table, otherwise the lookup throws while
// the plan is being built.
Json orderJson(const PlannedOrder& o) {
    Json order = Json::object({{"action", o.action},
                               {"totalQuantity", o.quantity},
                               {"orderType", o.orderType},
                               {"account", kAccount},
                               {"transmit", true},
                               {"eTradeOnly", false},
                               {"firmQuoteOnly", false}});
    // A market order carries no limit at all; sending the 0 that `kMarketOrder` holds would give
    // the order a price it does not mean.
    if (std::string(o.orderType) == "LMT") order.set("lmtPrice", o.limit);
    if (*o.tif) order.set("tif", o.tif);
    return Json::object({{"orderId", o.orderId},
                         {"contract", positionContract(instrument(o.conId).details)},
                         {"order", order}});
}

// The whole session as data: one JSON object passed to the script on its command line. It covers
// successful requests and two meant to fail, the unknown symbol and the unknown cancel, whose
// errors `ErrorsAndNoticesCarryTheirCodesAndIds` looks for.
Json singleAccountPlan() {
    Json unknown = Json::object(
        {{"symbol", "NOSUCH"}, {"secType", "STK"}, {"exchange", "SMART"}, {"currency", "USD"}});
    // Takes the contract by value and moves it in, so the calls below can pass temporaries without
    // a copy.
    auto detailsRequest = [](int reqId, Json contract) {
        return Json::object({{"reqId", reqId}, {"contract", std::move(contract)}});
    };
    return Json::object({
        {"account", kAccount},
        {"contractDetails",
         Json::array({
             detailsRequest(kStockRequest, requestBySymbol(instrument(kAapl).details, "SMART")),
             detailsRequest(kFutureRequest, requestBySymbol(instrument(kEs).details, "CME")),
             detailsRequest(kOptionRequest, requestBySymbol(instrument(kCall).details, "SMART")),
             detailsRequest(kUnknownRequest, unknown),
         })},
        {"marketData",
         Json::object({{"tickerId", kTicker},
                       {"contract", requestBySymbol(instrument(kAapl).details, "SMART")}})},
        {"orders", Json::array({orderJson(kMarketOrder), orderJson(kLimitOrder)})},
        {"cancels", Json::array({kLimitOrder.orderId, kUnknownOrderId})},
        {"scriptedEndCode", kScriptedEnd},
    });
}

// ---- running the script ---------------------------------------------------------------------

struct Session {
    std::string failure;               // why the session cannot be judged; empty when it can
    std::string output;                // the script's stderr, for failure messages
    std::vector<Json> events;          // what @stoqey/ib emitted, in order
    std::vector<std::string> payloads; // what the simulator sent, its hello answer first
};

// Does the search a shell would do, so that a missing node is reported by name before anything is
// started. Returns the first executable candidate in PATH order, or an empty string when there is
// none.
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // `getenv` gives null when PATH is unset, and a stream must not be built from null; an empty
    // text simply yields no directories.
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry, as in "/bin::/usr/bin", would make the candidate "/node"; it is skipped.
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Reads a file whole. A file that cannot be opened gives an empty string and no error, which is
// why `runScript()` tests for readability first and can give that case its own message.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the script with `plan` against the started simulator. When the plan has a scripted
// part, `script` is called once the script has asked for the current time and waits.
Session runScript(sim::TwsSimulator& sim, const Json& plan, const std::function<void()>& script) {
    // Each early return below fills `failure` and leaves `events` and `payloads` empty or
    // incomplete, so callers must check `failure` before they look at anything else.
    Session s;
    const std::string modules = kInteropDir + "/node_modules/@stoqey/ib/package.json";
    if (::access(modules.c_str(), R_OK) != 0) {
        s.failure = "@stoqey/ib is not installed: run `npm ci` in " + kInteropDir +
                    " (the project's test command does this before the tests)";
        return s;
    }
    // A plain text search, so it depends on the spacing of package.json as npm writes it. The
    // version is held fixed because `stoqeyEventsFor()` describes how exactly this release
    // represents the values; another release could differ without the simulator being wrong.
    if (fileText(modules).find("\"version\": \"1.6.10\"") == std::string::npos) {
        s.failure =
            "the installed @stoqey/ib is not the pinned 1.6.10: run `npm ci` in " + kInteropDir;
        return s;
    }
    const std::string node = findOnPath("node");
    if (node.empty()) {
        s.failure = "node is not on PATH";
        return s;
    }

    // The simulator must be started by now, since the relay needs its port. The script is given
    // the relay's port, so all its traffic passes through the relay and is recorded.
    interop::RecordingRelay relay(sim.port());
    relay.start(kBound);
    // Declared after the relay: on an early return the script is ended first, which lets the
    // relay see its connection close.
    sim_test::ChildProcess child(
        {node, kInteropDir + "/stoqey-against-sim.js", std::to_string(relay.port()), plan.dump()});
    if (!child.started()) {
        s.failure = "cannot start " + node;
        return s;
    }
    if (script) {
        // Tests for a prefix: `rfind(..., 0)` can match only at position 0. The script must
        // therefore print "event" as the first member and without spaces. The line shows that the
        // script has reached the point where it waits, so what `script` does cannot get ahead of
        // the earlier requests.
        const auto asked = child.waitLine(
            [](const std::string& l) { return l.rfind("{\"event\":\"currentTime\"", 0) == 0; },
            kBound);
        if (!asked) {
            s.failure = "the script never reached the scripted part";
            s.output = child.errors();
            return s;
        }
        // Runs on this thread while the child waits. It has to make the simulator send whatever
        // ends the wait, the `kScriptedEnd` notice in the single-account plan, or the `waitExit`
        // below runs out of time.
        script();
    }
    // `kBound` applies to each wait on its own, so a session with a scripted part can take longer
    // than one bound in total.
    const auto code = child.waitExit(kBound);
    // Fetched before the exit is judged, so that both a timeout and a bad exit code come with the
    // script's own error text.
    s.output = child.errors();
    if (!code) {
        s.failure = "stoqey-against-sim.js did not end in time or was killed";
        return s;
    }
    if (*code != 0) {
        s.failure = "stoqey-against-sim.js exited with " + std::to_string(*code);
        return s;
    }
    // Only after the script has exited and its connection is closing can the recording be
    // complete. Reading the payloads earlier could miss the last messages and make correct events
    // look as if they belonged to no message.
    if (!relay.finish()) {
        s.failure = "relay: " + relay.failure();
        return s;
    }
    s.payloads = relay.serverPayloads();
    // Every line on the script's stdout has to be a JSON event. One that is not makes the whole
    // session unusable, because a dropped line would shift all later events against the messages.
    for (const auto& line : child.lines()) {
        std::string why;
        auto j = Json::parse(line, &why);
        if (!j) {
            s.failure = "unreadable line from the script (" + why + "): " + line;
            return s;
        }
        s.events.push_back(std::move(*j));
    }
    return s;
}

// ---- what @stoqey/ib decoded against what was sent -----------------------------------------

// Where the simulator writes a field otherwise than TWS does, so that @stoqey/ib decodes
// another value than the one the simulator means. Each entry is a fault of the simulator or
// of our codec, listed so that the rest of the comparison keeps its worth until it is fixed;
// an entry no longer seen must be removed.
struct KnownFault {
    // An entry matches when both the event name and the difference's path are equal. The path is
    // written as `compareJson()` reports it, such as "args[1].multiplier".
    const char* event;
    const char* path;
    const char* why;
};
// With the list empty every difference is a failure. An entry added here is tolerated in all
// sessions, but only the single-account test requires that it is still seen.
const std::vector<KnownFault> kKnownFaults = {};

// The events @stoqey/ib emits for messages; "connected" and "server" come from its own
// connection handling and are checked apart.
std::vector<const Json*> messageEvents(const Session& s) {
    // The pointers go into `s.events`, so the session must outlive the result and its events must
    // not be changed meanwhile. The order is kept, which the comparison by position relies on.
    std::vector<const Json*> out;
    for (const auto& e : s.events) {
        const auto& name = e["event"].text();
        if (name != "connected" && name != "server") out.push_back(&e);
    }
    return out;
}

std::string describe(const Json& e) {
    // Long events, such as contract details, are cut at 300 characters to keep failure messages
    // readable.
    std::string text = e.dump();
    return text.size() > 300 ? text.substr(0, 300) + "..." : text;
}

// Every message the simulator sent must come out of @stoqey/ib as its events, in order,
// with the same values. `seenFaults` counts the listed faults met.
void expectDecodedAsSent(const Session& s, std::vector<int>& seenFaults) {
    // In a helper, an ASSERT leaves only the helper and the calling test goes on. The check is
    // needed because `payloads.front()` is read below.
    ASSERT_FALSE(s.payloads.empty()) << "the simulator sent nothing";

    // The answer to the hello.
    const Json* server = nullptr;
    // Should there be several, the last one is taken. The pointer stays valid because `s` is const
    // here.
    for (const auto& e : s.events)
        if (e["event"].text() == "server") server = &e;
    ASSERT_NE(server, nullptr) << "no server event";
    std::vector<interop::JsonDifference> helloDiffs;
    // The first payload answers the hello and has a layout of its own, without a message id. It is
    // therefore compared apart, and the loop over the messages starts at 1.
    interop::compareJson(interop::stoqeyServerEvent(s.payloads.front()), *server, "", helloDiffs);
    for (const auto& d : helloDiffs)
        ADD_FAILURE() << "server " << d.path << ": sent " << d.want << ", decoded " << d.got;

    std::vector<Json> expected;
    // Kept in step with `expected`, since one payload may give several events or none. If payload
    // 1 gives two events and payload 2 gives one, it holds 1, 1, 2, and a failure can still name
    // the right message.
    std::vector<std::size_t> fromPayload; // which payload each expected event comes from
    for (std::size_t k = 1; k < s.payloads.size(); ++k) {
        try {
            for (auto& e : interop::stoqeyEventsFor(s.payloads[k])) {
                expected.push_back(std::move(e));
                fromPayload.push_back(k);
            }
        } catch (const std::exception& e) {
            // Covers a message our decoder cannot read as well as an id that `stoqeyEventsFor()`
            // does not know. Without its events the rest of the expectation would be out of step,
            // so nothing further is compared.
            ADD_FAILURE() << "message " << k << " of the simulator: " << e.what();
            return;
        }
    }
    const auto got = messageEvents(s);
    std::vector<std::string> problems;
    // The longer of the two lists sets the range, so that both missing and surplus events are
    // reported. With 5 expected and 7 received, positions 5 and 6 come out as events for no
    // message.
    const std::size_t n = std::max(expected.size(), got.size());
    // The limit of 20 is looked at once per event, so the differences within a single event are
    // never cut short and the list can end up slightly longer.
    for (std::size_t k = 0; k < n && problems.size() < 20; ++k) {
        if (k >= got.size()) {
            problems.push_back("missing event " + std::to_string(k) + ": " + describe(expected[k]));
            continue;
        }
        if (k >= expected.size()) {
            problems.push_back("event " + std::to_string(k) +
                               " for no message: " + describe(*got[k]));
            continue;
        }
        const auto& name = expected[k]["event"].text();
        if ((*got[k])["event"].text() != name) {
            problems.push_back("event " + std::to_string(k) + ": " + describe(*got[k]) +
                               " where the simulator's message " + std::to_string(fromPayload[k]) +
                               " gives " + describe(expected[k]));
            break; // out of step: what follows says nothing more
        }
        // The names agree, so the events are in step and only values can differ. Such differences
        // are collected and the walk goes on, unlike a wrong name, which ends it.
        std::vector<interop::JsonDifference> diffs;
        interop::compareJson(expected[k], *got[k], "", diffs);
        for (const auto& d : diffs) {
            bool listed = false;
            for (std::size_t f = 0; f < kKnownFaults.size(); ++f) {
                if (name == kKnownFaults[f].event && d.path == kKnownFaults[f].path) {
                    listed = true;
                    // Indexed like `kKnownFaults`, so the caller must pass a vector of that size.
                    // A listed fault is counted and not reported.
                    ++seenFaults[f];
                }
            }
            if (!listed)
                problems.push_back(name + " (event " + std::to_string(k) + ") " + d.path +
                                   ": sent " + d.want + ", decoded " + d.got);
        }
    }
    for (const auto& p : problems)
        ADD_FAILURE() << p;
}

void expectNoDecodingProblem(const Session& s) {
    for (const auto& e : s.events) {
        const auto& name = e["event"].text();
        // @stoqey/ib reports its own decoding trouble through the same events as messages from the
        // server, so these two have to be searched by text. Their first argument differs: an error
        // object with a message for "error", the bare text for "info".
        if (name != "error" && name != "info") continue;
        const std::string text =
            name == "error" ? e["args"][0]["message"].text() : e["args"][0].text();
        for (const char* sign :
             {"Underrun", "unprocessed data", "No parser implementation", "Decoding error"})
            EXPECT_EQ(text.find(sign), std::string::npos) << describe(e);
    }
}

// ---- looking at the events ------------------------------------------------------------------

std::vector<const Json*> eventsNamed(const Session& s, const std::string& name) {
    // Holds pointers into `s.events` in the order of arrival, so `front()` and `back()` of the
    // result are the first and the last such event. The session must outlive them.
    std::vector<const Json*> out;
    for (const auto& e : s.events)
        if (e["event"].text() == name) out.push_back(&e);
    return out;
}

// Index of the first event named `name` whose first argument is `id` (any when id is null).
long indexOf(const Session& s, const std::string& name, const Json& id = Json()) {
    for (std::size_t k = 0; k < s.events.size(); ++k) {
        const auto& e = s.events[k];
        if (e["event"].text() != name) continue;
        // Both kind and printed form must agree, so the number 500 does not match the string
        // "500". Comparing the dumps serves every kind of id without a case for each.
        if (!id.isNull() && !(e["args"][0].kind() == id.kind() && e["args"][0].dump() == id.dump()))
            continue;
        return static_cast<long>(k);
    }
    // Returns -1 for "not found", hence the signed type. Callers assert `>= 0` before they use the
    // result as an index.
    return -1;
}

double numberText(const std::string& text) {
    // Starts as NaN because NaN equals nothing and lies near nothing: if parsing leaves `v`
    // untouched, both EXPECT_EQ and EXPECT_NEAR fail, where a 0 could pass for a real value.
    double v = NAN;
    tws::parseDouble(text, v);
    return v;
}

// The account values of the events in [from, to), by key and currency; the last stands.
std::map<std::pair<std::string, std::string>, const Json*> accountValues(const Session& s,
                                                                         long from, long to) {
    std::map<std::pair<std::string, std::string>, const Json*> out;
    // Both ends are clamped to the events that exist, so a -1 from `indexOf()` cannot index out of
    // range: as `from` it counts as 0, as `to` it gives an empty map.
    for (long k = std::max(0L, from); k < to && k < static_cast<long>(s.events.size()); ++k) {
        const auto& e = s.events[static_cast<std::size_t>(k)];
        if (e["event"].text() == "updateAccountValue")
            out[{e["args"][0].text(), e["args"][2].text()}] = &e;
    }
    return out;
}

// ---- the single-account session -------------------------------------------------------------

// The simulator's books before, during and after the session.
struct Books {
    // All members are values and not references, because the simulator is a local of
    // `runSingleAccount()` and is gone by the time the tests read them.
    std::vector<std::string> managedAccounts;
    double cashUsdBefore = 0, cashEurBefore = 0, cashUsdAfter = 0;
    std::vector<sim::Holding> positionsBefore, positionsAfter;
    sim::Quote quoteBefore, quoteAfter;
    // Read while the script waits, when the limit order is resting and not yet cancelled. Before
    // or after the session this list could not show it.
    std::vector<sim::WorkingOrder> workingWhileScripted;
};

// Session and books belong together: the fixture checks the decoded events of one against the
// state kept in the other.
struct SingleAccountRun {
    Session session;
    Books books;
};

SingleAccountRun runSingleAccount() {
    SingleAccountRun run;
    auto& b = run.books;
    sim::TwsSimulator sim;
    // Account, instruments, cash and positions are all set before `start()`, so that the first
    // client to connect already meets the complete books.
    sim.setSingleAccount(kAccount);
    for (const auto& i : instruments())
        sim.addInstrument(i.details, i.quote);
    sim.setCash(kAccount, 72500);
    sim.setCash(kAccount, 2500, "EUR");
    sim.setPosition(kAccount, kAapl, 100, 210.70);
    sim.setPosition(kAccount, kMsft, -25, 405.20); // the short position
    // The average cost is per contract and includes the multiplier: 5801.00 * 50 = 290050 for the
    // future, and 8.50 * 100 = 850 for the call below. The stocks above give the plain price per
    // share.
    sim.setPosition(kAccount, kEs, 2, 5801.00 * 50);
    sim.setPosition(kAccount, kCall, 3, 8.50 * 100);
    // Makes the id the simulator offers first agree with the planned 500, so that the orders 500
    // and 501 are in sequence.
    sim.setNextOrderId(kMarketOrder.orderId);
    sim.start();

    // The opening state is read before the script connects, since the fill changes cash and
    // positions and the scripted part moves the quote.
    b.managedAccounts = sim.managedAccounts();
    b.cashUsdBefore = sim.cash(kAccount, "USD");
    b.cashEurBefore = sim.cash(kAccount, "EUR");
    b.positionsBefore = sim.positions(kAccount);
    b.quoteBefore = sim.quote(kAapl);

    run.session = runScript(sim, singleAccountPlan(), [&] {
        // Read first, before the price moves, so it shows the order exactly as the earlier
        // requests left it.
        b.workingWhileScripted = sim.workingOrders();
        // Moves the last price from 231.40 to 232.15. The market order has been placed before the
        // script gets here, so the tests expect its fill at the old price, `quoteBefore.last`.
        sim.setPrice(kAapl, 232.15);
        b.quoteAfter = sim.quote(kAapl);
        sim.sendManagedAccounts();
        sim.sendError(kTicker, 354, sim::TwsSimulator::errorText(354));
        sim.sendError(1100);
        // Has to be the last thing sent: it ends the script's wait, and messages sent after it
        // would race with the cancels and the end of the session.
        sim.sendError(kScriptedEnd);
    });
    // The script has exited by now, so the fill and the cancels are settled and these values no
    // longer change.
    b.cashUsdAfter = sim.cash(kAccount, "USD");
    b.positionsAfter = sim.positions(kAccount);
    return run;
}

class StoqeySim : public ::testing::Test {
protected:
    // One session serves every test of the suite.
    static void SetUpTestSuite() { run_ = std::make_unique<SingleAccountRun>(runSingleAccount()); }
    static void TearDownTestSuite() { run_.reset(); }

    // A fatal failure in SetUp makes gtest skip the test body. If the session could not be run,
    // each test then fails with the reason and the script's stderr, and none goes on to read
    // missing events.
    void SetUp() override { ASSERT_EQ(run_->session.failure, "") << run_->session.output; }

    static const Session& session() { return run_->session; }
    static const Books& books() { return run_->books; }

    // Shared by all tests of the suite and handed out only as const, so no test can influence
    // another and their order does not matter.
    static std::unique_ptr<SingleAccountRun> run_;
};

std::unique_ptr<SingleAccountRun> StoqeySim::run_;

TEST_F(StoqeySim, EveryMessageTheSimulatorSentDecodesToTheSameValues) {
    expectNoDecodingProblem(session());
    // One counter per listed fault, in the same order. The loop below demands that each was met,
    // which keeps entries from staying in the list after the fault is gone.
    std::vector<int> seenFaults(kKnownFaults.size(), 0);
    expectDecodedAsSent(session(), seenFaults);
    for (std::size_t f = 0; f < kKnownFaults.size(); ++f)
        EXPECT_GT(seenFaults[f], 0)
            << "listed fault no longer seen, remove it from the list: " << kKnownFaults[f].event
            << " " << kKnownFaults[f].path << " (" << kKnownFaults[f].why << ")";

    // The session met every kind of message the simulator answers with.
    std::set<int> ids;
    // Starts at 1 because the answer to the hello has no message id.
    for (std::size_t k = 1; k < session().payloads.size(); ++k) {
        long long id = -1;
        const auto& p = session().payloads[k];
        // The id is the first field, and fields end with a NUL: "4\0..." gives 4. With no NUL in
        // the payload `find` returns npos and `substr` takes the whole text.
        tws::parseInt64(std::string_view(p).substr(0, p.find('\0')), id);
        ids.insert(static_cast<int>(id));
    }
    namespace in = tws::in;
    // Guards against a comparison that passes because little was sent: a message kind that drops
    // out of the session would otherwise lose its coverage unnoticed.
    for (const int id :
         {in::TickPrice::kId, in::TickSize::kId, in::OrderStatus::kId, in::ErrMsg::kId,
          in::OpenOrder::kId, in::AcctValue::kId, in::PortfolioValue::kId, in::AcctUpdateTime::kId,
          in::NextValidId::kId, in::ContractData::kId, in::ExecutionData::kId,
          in::ManagedAccts::kId, in::CurrentTime::kId, in::ContractDataEnd::kId,
          in::OpenOrderEnd::kId, in::AcctDownloadEnd::kId, in::MarketDataType::kId,
          in::CommissionReportMsg::kId, in::TickReqParams::kId})
        EXPECT_TRUE(ids.count(id)) << "the session never met message " << id;
}

TEST_F(StoqeySim, ManagedAccountsListTheSingleAccount) {
    const auto lists = eventsNamed(session(), "managedAccounts");
    // At the handshake, and once more when the test sent them.
    ASSERT_EQ(lists.size(), 2u);
    for (const auto* e : lists) {
        EXPECT_EQ((*e)["args"].items().size(), 1u) << describe(*e);
        EXPECT_EQ((*e)["args"][0].text(), books().managedAccounts.front()) << describe(*e);
    }
    EXPECT_EQ(books().managedAccounts, std::vector<std::string>{kAccount});
}

TEST_F(StoqeySim, AccountValuesAndPortfolioAreTheBooks) {
    // The end of the first download splits the session. What comes before it is held against the
    // opening books; updates caused by the fill or the price move come later and are looked at
    // separately.
    const long downloaded = indexOf(session(), "accountDownloadEnd");
    ASSERT_GE(downloaded, 0);
    EXPECT_EQ(session().events[static_cast<std::size_t>(downloaded)]["args"][0].text(), kAccount);
    ASSERT_GE(indexOf(session(), "updateAccountTime"), 0);

    // The download: account values of the account, with the cash the books hold.
    const auto values = accountValues(session(), 0, downloaded);
    // The arguments are key, value, currency and account, in this order; the map is keyed by the
    // first and the third.
    for (const auto& [key, e] : values)
        EXPECT_EQ((*e)["args"][3].text(), kAccount) << describe(*e);
    // Values that are not money have an empty currency, and the key must say so to find them. The
    // presence checks are ASSERTs because `at()` throws on a missing key.
    ASSERT_TRUE(values.count({"AccountCode", ""}));
    EXPECT_EQ((*values.at({"AccountCode", ""}))["args"][1].text(), kAccount);
    ASSERT_TRUE(values.count({"CashBalance", "USD"}));
    ASSERT_TRUE(values.count({"CashBalance", "EUR"}));
    // Money comes to the cent.
    EXPECT_NEAR(numberText((*values.at({"CashBalance", "USD"}))["args"][1].text()),
                books().cashUsdBefore, 0.005);
    EXPECT_NEAR(numberText((*values.at({"CashBalance", "EUR"}))["args"][1].text()),
                books().cashEurBefore, 0.005);
    for (const char* key : {"NetLiquidation", "TotalCashValue", "BuyingPower", "UnrealizedPnL"})
        for (const char* currency : {"USD", "BASE"})
            EXPECT_TRUE(values.count({key, currency})) << key << " " << currency;
    EXPECT_TRUE(values.count({"DayTradesRemaining", ""}));

    // One portfolio row per position, the short one negative.
    std::vector<const Json*> rows;
    // Stops at the end of the download, so the row sent again after the fill is not counted as a
    // further position.
    for (long k = 0; k < downloaded; ++k)
        if (session().events[static_cast<std::size_t>(k)]["event"].text() == "updatePortfolio")
            rows.push_back(&session().events[static_cast<std::size_t>(k)]);
    // Equal counts, together with a row found for each held position below, rule out both a
    // missing and a surplus row.
    ASSERT_EQ(rows.size(), books().positionsBefore.size());
    for (const auto& h : books().positionsBefore) {
        const int conId = h.contract.conId;
        SCOPED_TRACE("position " + std::to_string(conId));
        const Json* row = nullptr;
        for (const auto* r : rows)
            if ((*r)["args"][0]["conId"].number() == conId) row = r;
        ASSERT_NE(row, nullptr);
        const auto& args = (*row)["args"];
        const auto& d = instrument(conId).details;
        const auto& c = args[0];
        EXPECT_EQ(c["symbol"].text(), d.summary.symbol);
        EXPECT_EQ(c["secType"].text(), d.summary.secType);
        EXPECT_EQ(c["lastTradeDateOrContractMonth"].text(), d.summary.expiry);
        EXPECT_EQ(c["strike"].number(), d.summary.strike);
        // A stock or future has no right, and it may arrive as null. Treating null as an empty
        // string lets one comparison serve every kind of contract.
        EXPECT_EQ(c["right"].isNull() ? std::string() : c["right"].text(), d.summary.right);
        // The multiplier is text in our structures but a number in @stoqey/ib, where an empty one
        // becomes 0; "100" is compared as 100.
        EXPECT_EQ(c["multiplier"].number(), d.multiplier.empty() ? 0 : numberText(d.multiplier));
        EXPECT_EQ(c["primaryExch"].text(), d.summary.primaryExchange);
        EXPECT_EQ(c["currency"].text(), d.summary.currency);
        EXPECT_EQ(c["localSymbol"].text(), d.summary.localSymbol);
        EXPECT_EQ(c["tradingClass"].text(), d.summary.tradingClass);
        // The positions in this event are 1 for the quantity, 2 for the market price, 4 for the
        // average cost and 7 for the account. The price is the quote's last, since the download
        // ends before the scripted move.
        EXPECT_EQ(args[1].number(), h.quantity);
        EXPECT_EQ(args[2].number(), instrument(conId).quote.last);
        EXPECT_NEAR(args[4].number(), h.averageCost, 1e-6);
        EXPECT_EQ(args[7].text(), kAccount);
    }
    // Makes sure that the fixture really contains a negative quantity; without one the sign would
    // go untested.
    bool shortSeen = false;
    for (const auto* r : rows)
        shortSeen = shortSeen || (*r)["args"][1].number() < 0;
    EXPECT_TRUE(shortSeen);

    // After the fill: the new quantity and the new cash.
    const long filled = [&] {
        // Matches order id and status together, because the order may report other statuses before
        // it is filled. The first "Filled" marks the point from which the books are expected to
        // have changed.
        for (std::size_t k = 0; k < session().events.size(); ++k) {
            const auto& e = session().events[k];
            if (e["event"].text() == "orderStatus" &&
                e["args"][0].number() == kMarketOrder.orderId && e["args"][1].text() == "Filled")
                return static_cast<long>(k);
        }
        return -1L;
    }();
    ASSERT_GE(filled, 0);
    // The loop keeps the last update for the stock. Later ones may come from the price move, which
    // changes the price but not the quantity compared here.
    const Json* after = nullptr;
    for (std::size_t k = static_cast<std::size_t>(filled); k < session().events.size(); ++k) {
        const auto& e = session().events[k];
        if (e["event"].text() == "updatePortfolio" && e["args"][0]["conId"].number() == kAapl)
            after = &e;
    }
    ASSERT_NE(after, nullptr) << "no portfolio update after the fill";
    double heldAfter = 0;
    for (const auto& h : books().positionsAfter)
        if (h.contract.conId == kAapl) heldAfter = h.quantity;
    EXPECT_EQ((*after)["args"][1].number(), heldAfter);
    // The sale of 30 out of 100 should leave 70. Comparing with the opening 100 shows that the
    // equality above did not hold merely because nothing happened.
    EXPECT_NE(heldAfter, 100); // the fill did change it
    const auto later = accountValues(session(), filled, static_cast<long>(session().events.size()));
    ASSERT_TRUE(later.count({"CashBalance", "USD"}));
    EXPECT_NEAR(numberText((*later.at({"CashBalance", "USD"}))["args"][1].text()),
                books().cashUsdAfter, 0.005);
    EXPECT_NE(books().cashUsdAfter, books().cashUsdBefore);
}

TEST_F(StoqeySim, ContractDetailsAreTheInstruments) {
    // The exchange is listed apart from the instrument because the answer is expected to repeat
    // the exchange of the request, which need not be the one stored in the details.
    const struct {
        int reqId;
        int conId;
        const char* exchange; // as requested
    } cases[] = {
        {kStockRequest, kAapl, "SMART"},
        {kFutureRequest, kEs, "CME"},
        {kOptionRequest, kCall, "SMART"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("request " + std::to_string(k.reqId));
        std::vector<const Json*> found;
        for (const auto* e : eventsNamed(session(), "contractDetails"))
            if ((*e)["args"][0].number() == k.reqId) found.push_back(e);
        // Each request is narrow enough for a single contract, so a second answer would mean that
        // the simulator matched too loosely.
        ASSERT_EQ(found.size(), 1u);
        const long end = indexOf(session(), "contractDetailsEnd", Json(k.reqId));
        // The end marker must follow the details. A missing marker gives -1 and fails here too,
        // since the details are known to be present.
        EXPECT_GT(end, indexOf(session(), "contractDetails", Json(k.reqId)));

        const auto& d = instrument(k.conId).details;
        const auto& got = (*found[0])["args"][1];
        const auto& c = got["contract"];
        EXPECT_EQ(c["conId"].number(), d.summary.conId);
        EXPECT_EQ(c["symbol"].text(), d.summary.symbol);
        EXPECT_EQ(c["secType"].text(), d.summary.secType);
        // A last trade time travels after the date; @stoqey/ib leaves the two together.
        EXPECT_EQ(
            c["lastTradeDateOrContractMonth"].isNull() ? std::string()
                                                       : c["lastTradeDateOrContractMonth"].text(),
            d.lastTradeTime.empty() ? d.summary.expiry : d.summary.expiry + " " + d.lastTradeTime);
        EXPECT_EQ(c["strike"].number(), d.summary.strike);
        EXPECT_EQ(c["right"].isNull() ? std::string() : c["right"].text(), d.summary.right);
        EXPECT_EQ(c["exchange"].text(), k.exchange);
        EXPECT_EQ(c["primaryExch"].text(), d.summary.primaryExchange);
        EXPECT_EQ(c["multiplier"].number(), d.multiplier.empty() ? 0 : numberText(d.multiplier));
        EXPECT_EQ(c["currency"].text(), d.summary.currency);
        EXPECT_EQ(c["localSymbol"].text(), d.summary.localSymbol);
        EXPECT_EQ(c["tradingClass"].text(), d.summary.tradingClass);
        // Compared exactly: a double that is written and read back correctly is the same double,
        // so a tolerance would only hide digits lost in the text.
        EXPECT_EQ(got["minTick"].number(), d.minTick);
        EXPECT_EQ(got["marketName"].text(), d.marketName);
        EXPECT_EQ(got["longName"].text(), d.longName);
        EXPECT_EQ(got["validExchanges"].text(), d.validExchanges);
        EXPECT_EQ(got["orderTypes"].text(), d.orderTypes);
        EXPECT_EQ(got["underConId"].number(), d.underConId);
        EXPECT_EQ(got["timeZoneId"].text(), d.timeZoneId);
        EXPECT_EQ(got["realExpirationDate"].text(), d.realExpirationDate);
        EXPECT_EQ(got["stockType"].text(), d.stockType);
        EXPECT_EQ(got["suggestedSizeIncrement"].number(), d.suggestedSizeIncrement);
        EXPECT_EQ(got["secIdList"].items().size(), d.secIdList.size());
        for (std::size_t s = 0; s < d.secIdList.size(); ++s) {
            EXPECT_EQ(got["secIdList"][s]["tag"].text(), d.secIdList[s].first);
            EXPECT_EQ(got["secIdList"][s]["value"].text(), d.secIdList[s].second);
        }
    }
}

TEST_F(StoqeySim, TicksCarryTheQuoteAndItsMove) {
    // Before the move the ticks are the quote the simulator was given; afterwards the last
    // ones are the moved quote.
    const long moved = indexOf(session(), "currentTime");
    ASSERT_GE(moved, 0);
    // Collects the values of one tick kind for the ticker, from one side of the move.
    const auto ticks = [&](const char* name, int type, bool beforeMove) {
        std::vector<double> out;
        for (long k = 0; k < static_cast<long>(session().events.size()); ++k) {
            // Skips the other side: with `moved` at 40 and `beforeMove` true, event 39 is kept and
            // event 40 is not.
            if ((k < moved) != beforeMove) continue;
            const auto& e = session().events[static_cast<std::size_t>(k)];
            if (e["event"].text() == name && e["args"][0].number() == kTicker &&
                e["args"][1].number() == type)
                out.push_back(e["args"][2].number());
        }
        return out;
    };
    const auto& q = books().quoteBefore;
    // Pairs each tick type with the member of the quote it carries. Prices and sizes arrive as
    // different events, so the name belongs to the key as well as the number.
    const struct {
        const char* name;
        int type;
        double value;
    } before[] = {
        {"tickPrice", 1, q.bid},     {"tickPrice", 2, q.ask},    {"tickPrice", 4, q.last},
        {"tickPrice", 9, q.close},   {"tickSize", 0, q.bidSize}, {"tickSize", 3, q.askSize},
        {"tickSize", 5, q.lastSize}, {"tickSize", 8, q.volume},
    };
    for (const auto& t : before) {
        const auto seen = ticks(t.name, t.type, true);
        ASSERT_FALSE(seen.empty()) << t.name << " " << t.type;
        // Before the move every tick must carry the opening quote, including repeated ones.
        for (const double v : seen)
            EXPECT_EQ(v, t.value) << t.name << " " << t.type;
    }
    const auto& a = books().quoteAfter;
    const struct {
        const char* name;
        int type;
        double value;
    } after[] = {
        {"tickPrice", 1, a.bid},
        {"tickPrice", 2, a.ask},
        {"tickPrice", 4, a.last},
        {"tickSize", 8, a.volume},
    };
    for (const auto& t : after) {
        const auto seen = ticks(t.name, t.type, false);
        ASSERT_FALSE(seen.empty()) << "no " << t.name << " " << t.type << " after the move";
        // Only the last value counts here, since ticks of the old quote may still arrive after the
        // time answer and before the move.
        EXPECT_EQ(seen.back(), t.value) << t.name << " " << t.type;
    }
    EXPECT_NE(a.last, q.last);
}

TEST_F(StoqeySim, OrdersAndTheirStatusAreTheSimulators) {
    // The statuses of one order in the order they came, so `back()` is its final state.
    const auto statuses = [&](int orderId) {
        std::vector<const Json*> out;
        for (const auto* e : eventsNamed(session(), "orderStatus"))
            if ((*e)["args"][0].number() == orderId) out.push_back(e);
        return out;
    };

    // The market order: accepted as placed, then filled at the last price.
    const long opened = indexOf(session(), "openOrder", Json(kMarketOrder.orderId));
    ASSERT_GE(opened, 0);
    // The arguments are order id, contract, order and order state. This is the first openOrder for
    // the id, the one that answers the placing.
    const auto& open = session().events[static_cast<std::size_t>(opened)]["args"];
    EXPECT_EQ(open[1]["conId"].number(), kMarketOrder.conId);
    EXPECT_EQ(open[2]["action"].text(), kMarketOrder.action);
    EXPECT_EQ(open[2]["totalQuantity"].number(), kMarketOrder.quantity);
    EXPECT_EQ(open[2]["orderType"].text(), kMarketOrder.orderType);
    EXPECT_EQ(open[2]["account"].text(), kAccount);
    const auto market = statuses(kMarketOrder.orderId);
    ASSERT_FALSE(market.empty());
    // The positions used are 1 status, 2 filled, 3 remaining, 4 average fill price and 7 last fill
    // price. For a single fill the two prices agree: 30 filled, 0 remaining, both at 231.40.
    const auto& fill = (*market.back())["args"];
    EXPECT_EQ(fill[1].text(), "Filled");
    EXPECT_EQ(fill[2].number(), kMarketOrder.quantity);
    EXPECT_EQ(fill[3].number(), 0);
    EXPECT_EQ(fill[4].number(), books().quoteBefore.last);
    EXPECT_EQ(fill[7].number(), books().quoteBefore.last);
    const auto executions = eventsNamed(session(), "execDetails");
    // Exactly one, because the market order fills in one piece and the limit order never fills.
    ASSERT_EQ(executions.size(), 1u);
    const auto& exec = (*executions[0])["args"][2];
    EXPECT_EQ(exec["orderId"].number(), kMarketOrder.orderId);
    EXPECT_EQ(exec["acctNumber"].text(), kAccount);
    // Executions name the side in their own way: an order with action SELL is reported as SLD.
    EXPECT_EQ(exec["side"].text(), "SLD");
    EXPECT_EQ(exec["shares"].number(), kMarketOrder.quantity);
    EXPECT_EQ(exec["price"].number(), books().quoteBefore.last);
    ASSERT_EQ(eventsNamed(session(), "commissionReport").size(), 1u);
    // A commission report names no order; the execution id is the only link to its fill.
    EXPECT_EQ((*eventsNamed(session(), "commissionReport")[0])["args"][0]["execId"].text(),
              exec["execId"].text());

    // The limit order rests: the open orders list it as the simulator keeps it.
    ASSERT_EQ(books().workingWhileScripted.size(), 1u);
    const auto& working = books().workingWhileScripted.front();
    const long end = indexOf(session(), "openOrderEnd");
    ASSERT_GE(end, 0);
    const Json* listed = nullptr;
    for (long k = opened; k < end; ++k) {
        const auto& e = session().events[static_cast<std::size_t>(k)];
        if (e["event"].text() == "openOrder" && e["args"][0].number() == kLimitOrder.orderId)
            listed = &e; // the last before the end is the open orders' answer
    }
    ASSERT_NE(listed, nullptr);
    const auto& args = (*listed)["args"];
    EXPECT_EQ(args[0].number(), working.order.orderId);
    EXPECT_EQ(args[1]["conId"].number(), working.contract.conId);
    EXPECT_EQ(args[1]["strike"].number(), working.contract.strike);
    EXPECT_EQ(args[1]["right"].text(), working.contract.right);
    EXPECT_EQ(args[1]["multiplier"].number(), numberText(working.contract.multiplier));
    EXPECT_EQ(args[1]["lastTradeDateOrContractMonth"].text(), working.contract.expiry);
    EXPECT_EQ(args[2]["action"].text(), working.order.action);
    EXPECT_EQ(args[2]["totalQuantity"].number(), working.order.totalQuantity);
    EXPECT_EQ(args[2]["orderType"].text(), working.order.orderType);
    EXPECT_EQ(args[2]["lmtPrice"].number(), working.order.lmtPrice);
    EXPECT_EQ(args[2]["tif"].text(), working.order.tif);
    EXPECT_EQ(args[2]["account"].text(), working.order.account);
    EXPECT_EQ(args[2]["permId"].number(), working.order.permId);
    EXPECT_EQ(args[3]["status"].text(), working.status);
    // What was placed is what the simulator keeps.
    EXPECT_EQ(working.order.orderId, kLimitOrder.orderId);
    EXPECT_EQ(working.order.lmtPrice, kLimitOrder.limit);
    EXPECT_EQ(working.order.account, kAccount);

    // Resting, then cancelled with nothing filled.
    const auto limit = statuses(kLimitOrder.orderId);
    // At least two are needed, because the last is read as the cancellation and the one before it
    // as the resting state.
    ASSERT_GE(limit.size(), 2u);
    const auto& resting = (*limit[limit.size() - 2])["args"];
    EXPECT_EQ(resting[1].text(), working.status);
    EXPECT_EQ(resting[2].number(), 0);
    EXPECT_EQ(resting[3].number(), kLimitOrder.quantity);
    const auto& cancelled = (*limit.back())["args"];
    EXPECT_EQ(cancelled[1].text(), "Cancelled");
    EXPECT_EQ(cancelled[2].number(), 0);
    // Cancelling keeps the unfilled quantity as remaining: 0 filled and 2 remaining, as while the
    // order was resting.
    EXPECT_EQ(cancelled[3].number(), kLimitOrder.quantity);

    // The last nextValidId is above every id in use.
    const auto ids = eventsNamed(session(), "nextValidId");
    // Two are expected in the session. Only the later one can take the placed orders into account,
    // so it must be above 501.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_GT((*ids.back())["args"][0].number(), kLimitOrder.orderId);
}

TEST_F(StoqeySim, ErrorsAndNoticesCarryTheirCodesAndIds) {
    using sim::TwsSimulator;
    // An empty text means that only code and id are compared, as for the unknown cancel.
    const struct {
        const char* what;
        int code;
        int id; // -1: a notice, which @stoqey/ib emits as "info" without an id
        std::string text;
    } cases[] = {
        {"unknown contract", 200, kUnknownRequest, TwsSimulator::errorText(200)},
        {"unknown cancel", 10147, kUnknownOrderId, ""},
        {"cancel", 202, kLimitOrder.orderId, TwsSimulator::errorText(202)},
        {"scripted, with an id", 354, kTicker, TwsSimulator::errorText(354)},
        {"scripted notice", 1100, -1, TwsSimulator::errorText(1100)},
        {"scripted notice", kScriptedEnd, -1, TwsSimulator::errorText(kScriptedEnd)},
        {"farm at the handshake", 2104, -1, TwsSimulator::errorText(2104)},
        {"farm at the handshake", 2106, -1, TwsSimulator::errorText(2106)},
        {"farm at the handshake", 2158, -1, TwsSimulator::errorText(2158)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.code));
        const Json* found = nullptr;
        for (const auto* e : eventsNamed(session(), c.id == -1 ? "info" : "error")) {
            const auto& args = (*e)["args"];
            // The code is argument 1 in both events. Argument 0 is the error object or the
            // notice's text, and only an error has the id as argument 2.
            if (args[1].number() == c.code) found = e;
        }
        ASSERT_NE(found, nullptr);
        const auto& args = (*found)["args"];
        if (c.id == -1) {
            EXPECT_EQ(args.items().size(), 2u);
            EXPECT_EQ(args[0].text(), c.text);
        } else {
            EXPECT_EQ(args[2].number(), c.id);
            if (!c.text.empty()) {
                EXPECT_EQ(args[0]["message"].text(), c.text);
            }
        }
    }
    // Every error the session met is one of the above.
    for (const auto* e : eventsNamed(session(), "error")) {
        // Checks the other direction: an error the session should not have caused fails here even
        // when all the expected ones are present.
        const int code = static_cast<int>((*e)["args"][1].number());
        EXPECT_TRUE(code == 200 || code == 10147 || code == 202 || code == 354) << describe(*e);
    }
}

// ---- what a strict TWS adds ------------------------------------------------------------------

// A bond's details (BOND_CONTRACT_DATA, once per valid exchange) and delayed prices for an
// instrument without live data decode in @stoqey/ib as they were sent.
TEST(StoqeySimStrict, BondDetailsAndDelayedPricesDecodeAsSent) {
    constexpr int kBond = 577470212;
    tws::ContractDetails bond;
    bond.summary.conId = kBond;
    bond.summary.symbol = "IBCID577470212";
    bond.summary.secType = "BOND";
    bond.summary.exchange = "SMART";
    bond.summary.currency = "USD";
    bond.summary.coupon = 4.25;
    bond.summary.maturity = "20341115";
    bond.summary.bondType = "GOVT";
    bond.summary.descAppend = "T 4 1/4 11/15/34";
    bond.cusip = "91282CLW9";
    bond.minTick = 0.0001;
    // Two exchanges here mean two bondContractDetails events below, one for each and in this
    // order.
    bond.validExchanges = "SMART,BONDDESK";
    bond.longName = "United States Treasury";
    bond.marketRuleIds = "1,1";
    bond.minSize = 1;
    bond.suggestedSizeIncrement = 1;

    sim::TwsSimulator sim;
    sim.setSingleAccount(kAccount);
    sim::Quote bondQuote = sim::quoteAt(98.5, 98.4, 0.01, 100);
    bondQuote.bidSize = bondQuote.askSize = 10;
    bondQuote.lastSize = 1;
    sim.addInstrument(bond, bondQuote);
    sim.addInstrument(instrument(kAapl).details, instrument(kAapl).quote);
    // Takes live data away from the stock only, so the request for delayed data below has
    // something to act on.
    sim.setLiveData(kAapl, false, 10089);
    sim.start();

    const Json plan = Json::object({
        {"contractDetails",
         Json::array({Json::object(
             {{"reqId", kStockRequest}, {"contract", Json::object({{"conId", kBond}})}})})},
        {"marketDataType", 3},
        {"marketData",
         Json::object({{"tickerId", kTicker},
                       {"contract", requestBySymbol(instrument(kAapl).details, "SMART")}})},
    });
    // The empty function tells `runScript()` that there is no scripted part, so it goes straight
    // to waiting for the exit.
    const Session s = runScript(sim, plan, {});
    ASSERT_EQ(s.failure, "") << s.output;
    expectNoDecodingProblem(s);
    std::vector<int> seenFaults(kKnownFaults.size(), 0);
    // The counters are filled but not checked here, since a listed fault need not occur in this
    // session.
    expectDecodedAsSent(s, seenFaults);

    const auto bonds = eventsNamed(s, "bondContractDetails");
    ASSERT_EQ(bonds.size(), 2u);
    EXPECT_EQ((*bonds[0])["args"][1]["contract"]["exchange"].text(), "SMART");
    EXPECT_EQ((*bonds[1])["args"][1]["contract"]["exchange"].text(), "BONDDESK");
    EXPECT_EQ((*bonds[0])["args"][1]["validExchanges"].text(), "SMART,BONDDESK");
    const auto types = eventsNamed(s, "marketDataType");
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ((*types[0])["args"][1].number(), 3);
    std::set<int> tickTypes;
    for (const auto* e : eventsNamed(s, "tickPrice"))
        tickTypes.insert(static_cast<int>((*e)["args"][1].number()));
    // These are the delayed bid, ask, last and close, the counterparts of the live types 1, 2, 4
    // and 9. The set is compared whole, so a live price slipping through fails just like a missing
    // delayed one.
    EXPECT_EQ(tickTypes, (std::set<int>{66, 67, 68, 75}));
}

// ---- an FA login ----------------------------------------------------------------------------

TEST(StoqeySimFa, ManagedAccountsListTheMasterThenItsSubAccounts) {
    sim::TwsSimulator sim;
    sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
    sim.addInstrument(instrument(kAapl).details, instrument(kAapl).quote);
    sim.setCash("DU1234568", 50000);
    sim.setCash("DU1234569", 30000);
    // Both sub-accounts hold the same stock in different amounts, so the master's view has
    // something to add up: 60 + 40 = 100.
    sim.setPosition("DU1234568", kAapl, 60, 212.40);
    sim.setPosition("DU1234569", kAapl, 40, 208.15);
    sim.start();
    const auto accounts = sim.managedAccounts();
    ASSERT_EQ(accounts.size(), 3u);
    // A reference into `accounts`, which stays alive to the end of the test. The simulator lists
    // the master first, followed by the sub-accounts.
    const std::string& master = accounts.front();

    const Session s = runScript(sim, Json::object({{"account", master}}), {});
    ASSERT_EQ(s.failure, "") << s.output;
    expectNoDecodingProblem(s);
    std::vector<int> seenFaults(kKnownFaults.size(), 0);
    expectDecodedAsSent(s, seenFaults);

    const auto lists = eventsNamed(s, "managedAccounts");
    ASSERT_EQ(lists.size(), 1u);
    // The accounts arrive as one string joined by commas and not as separate arguments, so the
    // order is checked along with the names.
    EXPECT_EQ((*lists[0])["args"][0].text(), accounts[0] + "," + accounts[1] + "," + accounts[2]);

    // The master's view holds its sub-accounts' shares.
    const auto rows = eventsNamed(s, "updatePortfolio");
    // One row and not two: holdings of the same contract are merged in the master's view.
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = (*rows[0])["args"];
    EXPECT_EQ(row[0]["conId"].number(), kAapl);
    // `position()` is dereferenced unchecked, which relies on both sub-accounts holding the stock
    // as set up above.
    EXPECT_EQ(row[1].number(), sim.position(accounts[1], kAapl)->quantity +
                                   sim.position(accounts[2], kAapl)->quantity);
    EXPECT_EQ(row[7].text(), master);
    for (const auto* e : eventsNamed(s, "updateAccountValue"))
        EXPECT_EQ((*e)["args"][3].text(), master) << describe(*e);
}

} // namespace
