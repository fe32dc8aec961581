// Holds our encoder against @stoqey/ib, an independent implementation of the TWS API.
//
// A capture server answers @stoqey/ib (driven by stoqey-capture.js under node) at server
// version 178 and keeps every frame it sends. A second capture server does the same for
// our EClientSocket making the same calls in the same order. Each pair of frames is decoded
// with our out:: decoders and compared field by field. Where @stoqey/ib writes an empty
// field for a value it leaves unset and the official client writes a default, the field is
// listed below with its reason; every other field must carry the same value on both sides.
// A last test holds our encoder against frames the official client produced.

#include "CaptureServer.h"

#include "tws/EClientSocket.h"
#include "tws/ErrnoText.h"
#include "tws/Messages.h"
#include "tws/NullWrapper.h"
#include "tws/Wire.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn() in runChild() takes the environment as an argument, and POSIX leaves this
// declaration to the program. It has to stand outside the unnamed namespace, where it would name a
// different variable.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Set by the build as a compile definition. The first test looks here for the installed node
// package and for stoqey-capture.js.
const std::string kInteropDir = TERVALO_INTEROP_DIR;
constexpr const char* kAccount = "DU1234567";
// Used for the one order with FA fields. The script has to send the same text, because no
// difference is listed for the account field (field 24 of placeOrder).
constexpr const char* kFaMaster = "DF1234567";

// ---- what both clients send ----------------------------------------------------------------

// Contracts as the position list holds them (from portfolio updates), adjusted the way the
// supervisor adjusts its copy for a closing order. stoqey-capture.js holds the same ones.
tws::Contract positionContract(int conId, const char* symbol, const char* secType,
                               const char* expiry, double strike, const char* right,
                               const char* multiplier, const char* primaryExchange,
                               const char* localSymbol, const char* tradingClass) {
    tws::Contract c;
    c.conId = conId;
    c.symbol = symbol;
    c.secType = secType;
    c.expiry = expiry;
    c.strike = strike;
    c.right = right;
    c.multiplier = multiplier;
    // Exchange and currency are the same for all these contracts; the listing venue, where there
    // is one, goes into primaryExchange.
    c.exchange = "SMART";
    c.primaryExchange = primaryExchange;
    c.currency = "USD";
    c.localSymbol = localSymbol;
    c.tradingClass = tradingClass;
    return c;
}
tws::Contract stock() {
    return positionContract(265598, "AAPL", "STK", "", 0, "", "", "NASDAQ", "", "NMS");
}
tws::Contract future() {
    return positionContract(620731015, "ES", "FUT", "20250620", 0, "", "50", "CME", "ESM5", "ES");
}
// Primary exchange and local symbol are left empty on purpose of the comparison: empty texts must
// come out as empty fields on both sides, since neither field has a listed difference.
tws::Contract option() {
    return positionContract(712345678, "AAPL", "OPT", "20250620", 187.5, "C", "100", "", "",
                            "AAPL");
}
tws::Contract faStock() {
    return positionContract(272093, "MSFT", "STK", "", 0, "", "", "NASDAQ", "", "NMS");
}

// The supervisor's closing order: the record's defaults with the template's fields set.
tws::Order closingOrder(const std::string& account, const std::string& action,
                        tws::Decimal quantity, bool fa) {
    tws::Order o;
    o.orderType = "MKT";
    o.account = account;
    // Not expected in the outsideRth field: kStoqeyDifferences wants our side to write 0 there
    // (message 3, field 34) for these same orders.
    o.ignoreRth = true;
    o.eTradeOnly = false;
    o.firmQuoteOnly = false;
    o.continuousUpdate = false;
    o.orderRef = "Tervalo close";
    // Only the order for the FA master takes this branch. The other three leave the FA fields at
    // the record's defaults, so both forms of the message are compared.
    if (fa) {
        o.faGroup = "All";
        o.faMethod = "PctChange";
        o.faPercentage = "-100";
    }
    o.action = action;
    o.totalQuantity = quantity;
    return o;
}

// One request to make, with the label that compareFrames() prints when its frame differs. The
// client is passed in, so the list can be built before any connection exists.
struct Call {
    const char* what;
    std::function<void(tws::EClientSocket&)> make;
};

// Same order as stoqey-capture.js. The connection's START_API comes before these.
std::vector<Call> theCalls() {
    // These two are locals, so the lambdas that need them capture by value; a reference would
    // dangle once the list is returned. One names the instrument by symbol and leaves conId at its
    // default, the other does the reverse.
    tws::Contract bySymbol;
    bySymbol.symbol = "AAPL";
    bySymbol.secType = "STK";
    bySymbol.exchange = "SMART";
    bySymbol.currency = "USD";
    tws::Contract byConId;
    byConId.conId = 620731015;
    byConId.exchange = "CME";
    // Each entry has to produce exactly one frame, because the test pairs frames by position: 15
    // calls plus START_API make 16 frames. A new entry needs its counterpart at the same place in
    // the script.
    return {
        {"reqIds(20)", [](auto& c) { c.reqIds(20); }},
        {"reqAccountUpdates(true)", [](auto& c) { c.reqAccountUpdates(true, kAccount); }},
        {"reqContractDetails by symbol", [=](auto& c) { c.reqContractDetails(9001, bySymbol); }},
        {"reqContractDetails by conId", [=](auto& c) { c.reqContractDetails(9002, byConId); }},
        {"reqMktData stock", [](auto& c) { c.reqMktData(1001, stock()); }},
        {"cancelMktData", [](auto& c) { c.cancelMktData(1001); }},
        {"placeOrder stock SELL",
         [](auto& c) { c.placeOrder(40, stock(), closingOrder(kAccount, "SELL", 100, false)); }},
        {"placeOrder future BUY",
         [](auto& c) { c.placeOrder(41, future(), closingOrder(kAccount, "BUY", 2, false)); }},
        {"placeOrder option SELL",
         [](auto& c) { c.placeOrder(42, option(), closingOrder(kAccount, "SELL", 3, false)); }},
        {"placeOrder stock SELL with FA fields",
         [](auto& c) { c.placeOrder(43, faStock(), closingOrder(kFaMaster, "SELL", 250, true)); }},
        {"cancelOrder", [](auto& c) { c.cancelOrder(43); }},
        {"reqAllOpenOrders", [](auto& c) { c.reqAllOpenOrders(); }},
        {"reqGlobalCancel", [](auto& c) { c.reqGlobalCancel(); }},
        {"reqAccountUpdates(false)", [](auto& c) { c.reqAccountUpdates(false, kAccount); }},
        {"reqOpenOrders", [](auto& c) { c.reqOpenOrders(); }},
    };
}

// ---- field names, for the failure messages ---------------------------------------------

// The names of a message's fields in wire order; field 1 is the message id.
std::vector<std::string> fieldNames(int msgId) {
    // An unknown id keeps this empty text and so yields no names; compareFrames() then prints a
    // question mark in place of the name.
    const char* names = "";
    switch (msgId) {
    case 71: // startApi
        names = "msgId version clientId optionalCapabilities";
        break;
    case 8: // reqIds
        names = "msgId version numIds";
        break;
    case 6: // reqAcctData
        names = "msgId version subscribe acctCode";
        break;
    case 5:  // reqOpenOrders
    case 16: // reqAllOpenOrders
    case 58: // reqGlobalCancel
        names = "msgId version";
        break;
    case 2: // cancelMktData
        names = "msgId version tickerId";
        break;
    case 4: // cancelOrder
        names = "msgId version orderId manualOrderCancelTime";
        break;
    case 9: // reqContractData
        names = "msgId version reqId conId symbol secType lastTradeDateOrContractMonth strike "
                "right multiplier exchange primaryExchange currency localSymbol tradingClass "
                "includeExpired secIdType secId issuerId";
        break;
    case 1: // reqMktData
        names = "msgId version tickerId conId symbol secType lastTradeDateOrContractMonth "
                "strike right multiplier exchange primaryExchange currency localSymbol "
                "tradingClass deltaNeutralContractPresent genericTickList snapshot "
                "regulatorySnapshot mktDataOptions";
        break;
    case 3: // placeOrder
        // Unlike the other messages here, this one has no version after the id, so orderId is
        // field 2. The list is fixed, so its numbers hold only for orders shaped like these:
        // conditionsCount (90) is followed directly by adjustedOrderType (91), with no place for
        // conditions.
        names = "msgId orderId conId symbol secType lastTradeDateOrContractMonth strike right "
                "multiplier exchange primaryExchange currency localSymbol tradingClass "
                "secIdType secId action totalQuantity orderType lmtPrice auxPrice tif ocaGroup "
                "account openClose origin orderRef transmit parentId blockOrder sweepToFill "
                "displaySize triggerMethod outsideRth hidden sharesAllocation discretionaryAmt "
                "goodAfterTime goodTillDate faGroup faMethod faPercentage modelCode "
                "shortSaleSlot designatedLocation exemptCode ocaType rule80A settlingFirm "
                "allOrNone minQty percentOffset eTradeOnly firmQuoteOnly nbboPriceCap "
                "auctionStrategy startingPrice stockRefPrice delta stockRangeLower "
                "stockRangeUpper overridePercentageConstraints volatility volatilityType "
                "deltaNeutralOrderType deltaNeutralAuxPrice continuousUpdate "
                "referencePriceType trailStopPrice trailingPercent scaleInitLevelSize "
                "scaleSubsLevelSize scalePriceIncrement scaleTable activeStartTime "
                "activeStopTime hedgeType optOutSmartRouting clearingAccount clearingIntent "
                "notHeld deltaNeutralContractPresent algoStrategy algoId whatIf "
                "orderMiscOptions solicited randomizeSize randomizePrice conditionsCount "
                "adjustedOrderType triggerPrice lmtPriceOffset adjustedStopPrice "
                "adjustedStopLimitPrice adjustedTrailingAmount adjustableTrailingUnit "
                "extOperator softDollarTierName softDollarTierValue cashQty "
                "mifid2DecisionMaker mifid2DecisionAlgo mifid2ExecutionTrader "
                "mifid2ExecutionAlgo dontUseAutoPriceForHedge isOmsContainer "
                "discretionaryUpToLimitPrice usePriceMgmtAlgo duration postToAts "
                "autoCancelParent advancedErrorOverride manualOrderTime";
        break;
    }
    std::vector<std::string> out;
    // Words are split at white space, so every piece of a literal above that is continued has to
    // end in a space. Without it two names would run together and every later name would move down
    // by one.
    std::istringstream words(names);
    for (std::string w; words >> w;)
        out.push_back(w);
    return out;
}

// ---- where the texts may legitimately differ ----------------------------------------------

// One field, by message id and 1-based position (the message id is field 1), where the two
// sides write different texts for the same call. `ours` is what we write (and must be what
// the official client writes for the stoqey table); `theirs` is the other side's text.
struct KnownDifference {
    // An entry applies to every frame with this message id, not to one call: those for message 3
    // serve all four orders of the first test.
    int msgId;
    int field;
    // Compared with fieldNames() when the entry is used, so that a mistyped field number is
    // reported instead of excusing a neighbouring field.
    const char* name;
    const char* ours;
    const char* theirs;
    const char* why;
};

// Our encoder against @stoqey/ib 1.6.10 for the calls above. The closing order sets only
// the template's fields; the record's other defaults are what stoqey leaves empty.
constexpr const char* kStoqeyUnset =
    "left unset by the caller: stoqey writes empty, the official client its default (O-1/O-2)";
// Both texts have to match exactly. The entry for message 9, field 8 accepts "0.0" from us against
// an empty field, and nothing else. The second test also checks the `ours` column against the
// official frames, so a wrong habit of our encoder cannot be excused by listing it here.
const std::vector<KnownDifference> kStoqeyDifferences = {
    {2, 2, "version", "2", "1", "stoqey still sends CANCEL_MKT_DATA version 1; TWS ignores it"},
    {9, 4, "conId", "0", "", kStoqeyUnset},
    {9, 8, "strike", "0.0", "", kStoqeyUnset},
    {9, 16, "includeExpired", "0", "", kStoqeyUnset},
    {3, 34, "outsideRth", "0", "", kStoqeyUnset},
    {3, 44, "shortSaleSlot", "0", "", kStoqeyUnset},
    {3, 46, "exemptCode", "-1", "", kStoqeyUnset},
    {3, 47, "ocaType", "0", "", kStoqeyUnset},
    {3, 50, "allOrNone", "0", "", kStoqeyUnset},
    {3, 56, "auctionStrategy", "0", "", kStoqeyUnset},
    {3, 62, "overridePercentageConstraints", "0", "", kStoqeyUnset},
    {3, 78, "optOutSmartRouting", "0", "", kStoqeyUnset},
    {3, 81, "notHeld", "0", "", kStoqeyUnset},
    {3, 85, "whatIf", "0", "", kStoqeyUnset},
    {3, 87, "solicited", "0", "", kStoqeyUnset},
    {3, 88, "randomizeSize", "0", "", kStoqeyUnset},
    {3, 89, "randomizePrice", "0", "", kStoqeyUnset},
    {3, 97, "adjustableTrailingUnit", "0", "", kStoqeyUnset},
    {3, 106, "dontUseAutoPriceForHedge", "0", "", kStoqeyUnset},
    {3, 107, "isOmsContainer", "0", "", kStoqeyUnset},
    {3, 108, "discretionaryUpToLimitPrice", "0", "", kStoqeyUnset},
    {3, 112, "autoCancelParent", "0", "", kStoqeyUnset},
};

// Our encoder against the official client's frames (tws-vectors.md).
constexpr const char* kMaxDouble = "1.7976931348623157e+308";
constexpr const char* kOfficialMaxDouble =
    "unset double: the official client writes DBL_MAX, we write empty as stoqey does";
constexpr const char* kOfficialMaxInt =
    "unset integer: the official client writes INT_MAX, we write empty as stoqey does";
// The roles are turned round here: our side is the empty one and the other side writes the largest
// value. All eight entries are met by the single official order frame, O-1.
const std::vector<KnownDifference> kOfficialDifferences = {
    {3, 92, "triggerPrice", "", kMaxDouble, kOfficialMaxDouble},
    {3, 93, "lmtPriceOffset", "", kMaxDouble, kOfficialMaxDouble},
    {3, 94, "adjustedStopPrice", "", kMaxDouble, kOfficialMaxDouble},
    {3, 95, "adjustedStopLimitPrice", "", kMaxDouble, kOfficialMaxDouble},
    {3, 96, "adjustedTrailingAmount", "", kMaxDouble, kOfficialMaxDouble},
    {3, 101, "cashQty", "", kMaxDouble, kOfficialMaxDouble},
    {3, 110, "duration", "", "2147483647", kOfficialMaxInt},
    {3, 111, "postToAts", "", "2147483647", kOfficialMaxInt},
};

// ---- comparing ---------------------------------------------------------------------------

std::vector<std::string> fieldsOf(std::string_view payload) {
    // Empty fields are kept as empty strings, so element k is field k + 1 of the name and
    // difference tables. "4|1|7||" in display form gives four fields, the last one empty.
    std::vector<std::string> out;
    tws::FieldReader r(payload);
    while (!r.atEnd())
        out.emplace_back(r.next());
    return out;
}

// Fields end in a NUL byte, which would not show in a failure message, so it is printed as a bar.
std::string displayOf(std::string_view payload) {
    std::string out(payload);
    for (char& ch : out)
        if (ch == '\0') ch = '|';
    return out;
}

// The reverse of displayOf(), for the official frames, which are written with bars. It holds only
// as long as no field contains a bar of its own.
std::string payloadOf(std::string_view display) {
    std::string out(display);
    for (char& ch : out)
        if (ch == '|') ch = '\0';
    return out;
}

int messageId(std::string_view payload) {
    long long id = -1;
    // With no NUL in the payload, find() gives npos and substr() takes the whole text. An id that
    // is not a number comes back as -1, which decodeProblem() sends to its default case.
    if (!tws::parseInt64(payload.substr(0, payload.find('\0')), id)) return -1;
    return static_cast<int>(id);
}

// Reads the whole payload as M; "" when every field was consumed, else what went wrong.
template <class M>
std::string decodeProblemAs(std::string_view payload) {
    // A DecodeError becomes a text like any other problem, so one unreadable frame does not end
    // the test and the remaining frames are still compared.
    try {
        tws::FieldReader r(payload);
        long long id = 0;
        // The id has to be consumed first, since decodeFields() starts at the field after it. Its
        // value is not needed: the caller has already chosen M by it.
        r.l(id);
        (void)tws::decodeFields<M>(r);
        // Decoding can succeed and still stop early. Fields left over mean that the frame is
        // longer than our message type, which would otherwise pass unnoticed.
        if (!r.atEnd()) return std::to_string(r.fieldsLeft()) + " field(s) left unread";
        return {};
    } catch (const tws::DecodeError& e) {
        return e.what();
    }
}

std::string decodeProblem(std::string_view payload) {
    namespace out = tws::out;
    // Turns the id known at run time into the message type that the template needs. A new kind of
    // call in theCalls() needs a case here and in fieldNames().
    switch (messageId(payload)) {
    case out::StartApi::kId:
        return decodeProblemAs<out::StartApi>(payload);
    case out::ReqIds::kId:
        return decodeProblemAs<out::ReqIds>(payload);
    case out::ReqAcctData::kId:
        return decodeProblemAs<out::ReqAcctData>(payload);
    case out::ReqContractData::kId:
        return decodeProblemAs<out::ReqContractData>(payload);
    case out::ReqMktData::kId:
        return decodeProblemAs<out::ReqMktData>(payload);
    case out::CancelMktData::kId:
        return decodeProblemAs<out::CancelMktData>(payload);
    case out::PlaceOrder::kId:
        return decodeProblemAs<out::PlaceOrder>(payload);
    case out::CancelOrder::kId:
        return decodeProblemAs<out::CancelOrder>(payload);
    case out::ReqOpenOrders::kId:
        return decodeProblemAs<out::ReqOpenOrders>(payload);
    case out::ReqAllOpenOrders::kId:
        return decodeProblemAs<out::ReqAllOpenOrders>(payload);
    case out::ReqGlobalCancel::kId:
        return decodeProblemAs<out::ReqGlobalCancel>(payload);
    default:
        return "no decoder for this message id";
    }
}

// The same number written two ways ("0" and "0.0", "100" and "100.0"): JavaScript's
// spelling against ours. TWS parses both to the same value.
bool sameNumber(const std::string& a, const std::string& b) {
    // Both texts have to parse, so two different words are never equal. The listed pairs of "0"
    // against an empty field depend on parseDouble() refusing empty text: were it read as 0, the
    // pair would count as equal here and its entry would be reported as no longer seen.
    double x = 0, y = 0;
    return tws::parseDouble(a, x) && tws::parseDouble(b, y) && x == y;
}

// Compares one frame of ours with the other side's frame for the same call. Fields that
// differ must be listed in `known` with exactly these two texts; `used` counts the entries
// that were needed. Reports every problem of the frame in one failure.
void compareFrames(const std::string& what, const std::string& ours, const std::string& theirs,
                   const char* theirName, bool numbersMayBeSpelledDifferently,
                   const std::vector<KnownDifference>& known, std::vector<int>& used) {
    // Problems are collected and reported together at the end, so that one run shows all the
    // fields that need attention.
    std::vector<std::string> problems;
    const int id = messageId(ours);
    // Our own frame is decoded too. That catches an encoder and a decoder of ours that disagree,
    // even when the two frames are the same byte for byte.
    if (const auto why = decodeProblem(ours); !why.empty())
        problems.push_back("our frame does not decode: " + why);
    if (const auto why = decodeProblem(theirs); !why.empty())
        problems.push_back(std::string(theirName) + "'s frame does not decode with ours: " + why);
    const auto a = fieldsOf(ours);
    const auto b = fieldsOf(theirs);
    if (messageId(theirs) != id)
        problems.push_back("different message ids");
    else if (a.size() != b.size())
        problems.push_back("different field counts: " + std::to_string(a.size()) + " and " +
                           std::to_string(b.size()));
    const auto names = fieldNames(id);
    // Any problem so far turns the field loop off. With different ids or field counts the
    // positions no longer line up, and every later field would be reported as a difference.
    const bool comparable = problems.empty(); // same message, both readable
    for (std::size_t k = 0; comparable && k < a.size(); ++k) {
        if (a[k] == b[k]) continue;
        // Such a pair needs no entry in the list. The official frames are compared without this
        // allowance, so there "0" against "0.0" is a failure.
        if (numbersMayBeSpelledDifferently && sameNumber(a[k], b[k])) continue;
        const int field = static_cast<int>(k) + 1;
        const std::string where = "field " + std::to_string(field) + " " +
                                  (k < names.size() ? names[k] : std::string("?")) + ": ours '" +
                                  a[k] + "', " + theirName + " '" + b[k] + "'";
        bool listed = false;
        for (std::size_t e = 0; e < known.size(); ++e) {
            if (known[e].msgId != id || known[e].field != field) continue;
            listed = true;
            // Counted before the texts are checked. An entry whose texts have changed is thus
            // reported once, with both texts, and not a second time as no longer seen.
            ++used[e];
            if (k >= names.size() || names[k] != known[e].name)
                problems.push_back(where + ", listed under the name " + known[e].name);
            if (a[k] != known[e].ours || b[k] != known[e].theirs)
                problems.push_back(where + ", but the listed texts are '" + known[e].ours +
                                   "' and '" + known[e].theirs + "'");
        }
        if (!listed) problems.push_back(where + ", and no reason is listed");
    }
    if (problems.empty()) return;
    std::string text =
        what + "\n  ours:   " + displayOf(ours) + "\n  " + theirName + ": " + displayOf(theirs);
    for (const auto& p : problems)
        text += "\n  " + p;
    // Not fatal, so the caller goes on to the next frame.
    ADD_FAILURE() << text;
}

// Keeps the lists from going stale: an entry that no frame needed any more would silently excuse a
// later difference. `used` runs parallel to `known`, so the caller has to create it with the same
// size.
void expectEveryDifferenceSeen(const std::vector<KnownDifference>& known,
                               const std::vector<int>& used) {
    for (std::size_t e = 0; e < known.size(); ++e)
        EXPECT_GT(used[e], 0) << "listed difference no longer seen: message " << known[e].msgId
                              << " field " << known[e].field << " " << known[e].name;
}

// ---- running node --------------------------------------------------------------------------

std::string findOnPath(const std::string& name) {
    // getenv() gives null when PATH is not set; the search then has no directories and the result
    // is empty, as it is when nothing matches.
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry traditionally means the current directory; it is passed over here.
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// exitCode means something only while error is empty. Otherwise it keeps its -1, which is why the
// test looks at error first.
struct ChildRun {
    std::string error; // could not start, or did not end within the bound
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// argv[0] has to be a path, since posix_spawn() does not search PATH; findOnPath() supplies it.
// Output is read while the child runs, because a child that fills the pipe would block and never
// end.
ChildRun runChild(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
    ChildRun run;
    int fds[2];
    // Close-on-exec keeps both original pipe ends out of the program that is started. The copies
    // made by the dup2 actions below do not carry the flag, so the child holds the pipe only as
    // its stdout and stderr.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.error = std::string("pipe: ") + tws::errnoText(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char*> args;
    // posix_spawn() wants pointers to non-const char but does not write through them. They point
    // into argv, which outlives the call.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    // The parent's write end is closed straight after this, whether or not the start worked. While
    // it stayed open, read() could never report the end of the output and the loop below would run
    // to its deadline.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn() returns the error number instead of setting errno, so rc is what gets
    // translated.
    if (rc != 0) {
        ::close(fds[0]);
        run.error = "cannot start " + argv[0] + ": " + tws::errnoText(rc);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool pipeOpen = true;
    bool reaped = false;
    int status = 0;
    // Both ends are waited for. The child may close its output before it exits, and after it has
    // exited there may still be output in the pipe.
    while ((pipeOpen || !reaped) && std::chrono::steady_clock::now() < deadline) {
        if (pipeOpen) {
            pollfd p{fds[0], POLLIN, 0};
            // The wait is at most 100 ms, so a silent child does not delay the check of the
            // deadline or the waitpid() below.
            if (::poll(&p, 1, 100) > 0) {
                char buf[4096];
                const ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n > 0)
                    run.output.append(buf, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR)
                    pipeOpen = false;
            }
        } else {
            // With the pipe closed there is nothing to poll, and without this pause the loop would
            // spin until the child exits.
            std::this_thread::sleep_for(20ms);
        }
        // WNOHANG gives 0 while the child still runs, so only its own pid counts. Once it is
        // reaped the call must not be repeated, because the pid no longer belongs to it.
        if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    }
    ::close(fds[0]);
    // Still running at the deadline: it is killed and then waited for without WNOHANG, so that no
    // zombie is left. A child that was reaped while something else held the pipe open passes this
    // test and keeps its real exit status.
    if (!reaped) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.error = argv[0] + " did not end within " + std::to_string(bound.count()) + " ms";
        return run;
    }
    // A death by signal is mapped above 128, as shells do: signal 9 gives 137. It can therefore
    // not be mistaken for the 0 of a successful run.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// A file that cannot be opened gives an empty text; the version check then fails with its own
// message.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- our client ----------------------------------------------------------------------------

// Ignores what TWS sends, except the end of the open orders and anything that is an error.
class QuietWrapper : public tws::NullWrapper {
public:
    // Tells the test's message loop that it may stop.
    bool openOrdersEnded = false;
    std::vector<std::string> problems;

    void error(int id, int code, const std::string& msg) override {
        // Only notices with id -1, tied to no request, are passed over. The same code with a
        // request's id is still recorded, and so is any other code.
        const bool farmNotice = id == -1 && (code == 2104 || code == 2106 || code == 2158);
        if (!farmNotice)
            problems.push_back("error " + std::to_string(id) + " " + std::to_string(code) + " " +
                               msg);
    }
    void winError(const std::string& text, int lastError) override {
        problems.push_back("winError " + text + " " + std::to_string(lastError));
    }
    // The test reads the problems after its own eDisconnect(), so it also requires that a
    // disconnect we ask for does not arrive here.
    void connectionClosed() override { problems.push_back("connectionClosed"); }
    void openOrderEnd() override { openOrdersEnded = true; }
};

// ---- the tests -----------------------------------------------------------------------------

TEST(StoqeyCapture, EveryCallEncodesLikeStoqey) {
    const std::string modules = kInteropDir + "/node_modules/@stoqey/ib/package.json";
    ASSERT_EQ(::access(modules.c_str(), R_OK), 0)
        << "@stoqey/ib is not installed: run `npm ci` in " << kInteropDir
        << " (the project's test command does this before the tests)";
    // The difference list describes this one release. Another version could write other texts, and
    // the failures would then look like faults of our encoder.
    ASSERT_NE(fileText(modules).find("\"version\": \"1.6.10\""), std::string::npos)
        << "the installed @stoqey/ib is not the pinned 1.6.10: run `npm ci` in " << kInteropDir;
    const std::string node = findOnPath("node");
    ASSERT_FALSE(node.empty()) << "node is not on PATH";

    // @stoqey/ib's side.
    interop::CaptureServer theirs;
    // Started before the script, which is given the port to connect to. The bound is longer than
    // the 90 s allowed to node, so a script that hangs is reported by runChild() together with its
    // output.
    theirs.start(120s);
    const ChildRun run =
        runChild({node, kInteropDir + "/stoqey-capture.js", std::to_string(theirs.port())}, 90s);
    // Checked before waiting for the server: a failed run leaves it to the destructor,
    // which stops it at once.
    ASSERT_EQ(run.error, "") << run.output;
    ASSERT_EQ(run.exitCode, 0) << "stoqey-capture.js failed:\n" << run.output;
    ASSERT_TRUE(theirs.finish()) << theirs.failure();

    // Their hello must offer our version; the server closes on one that does not.
    tws::ClientHello hello;
    // Fatal, because the two checks that follow need the parsed range. They ask that
    // kServerVersion lies between its two ends, both included.
    ASSERT_TRUE(tws::parseClientHelloText(theirs.helloText(), hello)) << theirs.helloText();
    EXPECT_LE(hello.minVersion, tws::kServerVersion) << theirs.helloText();
    EXPECT_GE(hello.maxVersion, tws::kServerVersion) << theirs.helloText();

    // Our side, the same calls.
    interop::CaptureServer ours;
    // A fresh server for our side, so that each one holds the frames of a single client and the
    // two lists can be paired by index.
    ours.start(60s);
    QuietWrapper wrapper;
    tws::EClientSocket client(&wrapper);
    // The START_API frames are compared as well, and no difference is listed for message 71.
    // Whatever this connection puts into that frame, the script's connection has to match.
    ASSERT_TRUE(client.eConnect("127.0.0.1", ours.port(), 0));
    const auto calls = theCalls();
    for (const auto& call : calls)
        call.make(client);
    // Shorter than the server's 60 s, so a reply that never comes is reported by the assertion
    // below and not as a timeout of the server.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The loop also ends when the connection drops or time runs out, so only the flag, checked
    // after it, shows that the end of the open orders really came.
    while (!wrapper.openOrdersEnded && client.isConnected() &&
           std::chrono::steady_clock::now() < deadline) {
        // Sleeps only when the call reports false; while it reports true, the loop goes straight
        // on to the next one.
        if (!client.checkMessages()) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(wrapper.openOrdersEnded) << "our client never saw the open orders end";
    client.eDisconnect();
    ASSERT_TRUE(ours.finish()) << ours.failure();
    for (const auto& p : wrapper.problems)
        ADD_FAILURE() << "our client reported: " << p;

    // Frame by frame: START_API, then one frame per call.
    std::vector<std::string> what = {"START_API"};
    // START_API stands at index 0, so the call at index k belongs to frame k + 1 on both sides.
    for (const auto& call : calls)
        what.emplace_back(call.what);
    const auto& a = ours.frames();
    const auto& b = theirs.frames();
    // Both sequences of message ids are put into the failure text. When the counts differ, this
    // shows where a frame is missing or was sent twice.
    std::string ids;
    for (const auto& f : a)
        ids += " " + std::to_string(messageId(f));
    ids += " (ours) vs";
    for (const auto& f : b)
        ids += " " + std::to_string(messageId(f));
    // Fatal on both sides: the loop below uses one index for all three lists, and a missing frame
    // would pair each later call with the wrong one.
    ASSERT_EQ(a.size(), what.size()) << "message ids:" << ids;
    ASSERT_EQ(b.size(), what.size()) << "message ids:" << ids;
    // One count per listed difference, shared by all frames. An entry has to be needed at least
    // once in the whole run, not in each frame of its message.
    std::vector<int> used(kStoqeyDifferences.size(), 0);
    for (std::size_t k = 0; k < a.size(); ++k)
        compareFrames(what[k], a[k], b[k], "stoqey", true, kStoqeyDifferences, used);
    expectEveryDifferenceSeen(kStoqeyDifferences, used);
}

// The other leg: our encoder against frames of the official client (tws-vectors.md).
TEST(StoqeyCapture, OurFramesMatchTheOfficialClient) {
    namespace out = tws::out;
    tws::Contract aapl;
    aapl.symbol = "AAPL";
    aapl.secType = "STK";
    aapl.exchange = "SMART";
    aapl.currency = "USD";

    // O-1 is the official client's own order record: no classic defaults.
    out::PlaceOrder o1;
    o1.orderId = 7;
    o1.contract = aapl;
    o1.order.action = "SELL";
    o1.order.totalQuantity = 100;
    o1.order.orderType = "MKT";
    o1.order.tif = "DAY";
    o1.order.account = kAccount;
    // An unset price is written as an empty field. In the official frame below, fields 20 and 21
    // are the two empty ones between MKT and DAY.
    o1.order.lmtPrice = tws::UNSET_DOUBLE;
    o1.order.auxPrice = tws::UNSET_DOUBLE;
    // Field 25, right after the account, is empty in the official frame, and no difference is
    // listed for it.
    o1.order.openClose = "";
    // This flag and the next are fields 53 and 54, both 0 in the official frame.
    o1.order.eTradeOnly = false;
    o1.order.firmQuoteOnly = false;

    out::ReqMktData o4;
    o4.tickerId = 1001;
    o4.contract = aapl;
    out::ReqMktData o5;
    o5.tickerId = 1002;
    // Only conId and exchange are given, so symbol, security type and currency have to come out as
    // empty fields, while the strike is still written as 0.0.
    o5.contract.conId = 265598;
    o5.contract.exchange = "SMART";
    o5.genericTickList = "233";
    out::CancelOrder o6;
    o6.orderId = 7;
    out::ReqContractData o7;
    o7.reqId = 9000;
    o7.contract = aapl;
    out::ReqAcctData subscribe{.subscribe = true, .acctCode = kAccount};
    out::ReqAcctData unsubscribe{.subscribe = false, .acctCode = kAccount};
    out::ReqIds reqIds{.numIds = -1};
    out::CancelMktData cancelMktData{.tickerId = 1001};

    // Holds the whole frame from encode() next to the official payload in display form. Order
    // matters for the last loop of this test, which takes the first case with a given message id:
    // O-4 stands for message 1, not O-5.
    const struct {
        const char* vector;
        std::string ours;
        const char* official;
    } cases[] = {
        {"O-1", tws::encode(o1),
         "3|7|0|AAPL|STK||0.0|||SMART||USD|||||SELL|100|MKT|||DAY||DU1234567||0||1|0|0|0|0|0|0|"
         "0||0|||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0||"
         "1.7976931348623157e+308|1.7976931348623157e+308|1.7976931348623157e+308|"
         "1.7976931348623157e+308|1.7976931348623157e+308|0||||1.7976931348623157e+308|||||0|0|"
         "0||2147483647|2147483647|0|||"},
        {"O-4", tws::encode(o4), "1|11|1001|0|AAPL|STK||0.0|||SMART||USD|||0||0|0||"},
        {"O-5", tws::encode(o5), "1|11|1002|265598||||0.0|||SMART|||||0|233|0|0||"},
        {"O-6", tws::encode(o6), "4|1|7||"},
        {"O-7", tws::encode(o7), "9|8|9000|0|AAPL|STK||0.0|||SMART||USD|||0||||"},
        {"O-8", tws::encode(subscribe), "6|2|1|DU1234567|"},
        {"O-8 unsubscribe", tws::encode(unsubscribe), "6|2|0|DU1234567|"},
        {"O-9 START_API", tws::encode(out::StartApi{}), "71|2|0||"},
        {"O-9 REQ_IDS", tws::encode(reqIds), "8|1|-1|"},
        {"O-9 REQ_OPEN_ORDERS", tws::encode(out::ReqOpenOrders{}), "5|1|"},
        {"O-9 REQ_ALL_OPEN_ORDERS", tws::encode(out::ReqAllOpenOrders{}), "16|1|"},
        {"O-9 REQ_GLOBAL_CANCEL", tws::encode(out::ReqGlobalCancel{}), "58|1|"},
        {"O-9 CANCEL_MKT_DATA", tws::encode(cancelMktData), "2|2|1001|"},
    };
    std::vector<int> used(kOfficialDifferences.size(), 0);
    // encode() puts a 4-byte length in front of the payload, and the official texts start at the
    // message id, so those 4 bytes are cut off. Number spelling has to match exactly here.
    for (const auto& c : cases)
        compareFrames(c.vector, c.ours.substr(4), payloadOf(c.official), "official", false,
                      kOfficialDifferences, used);
    expectEveryDifferenceSeen(kOfficialDifferences, used);

    // Where stoqey writes something else, we write what the official client writes.
    for (const auto& d : kStoqeyDifferences) {
        // Stays null when no case has this message id; the assertion after the search reports
        // that.
        const char* vector = nullptr;
        std::vector<std::string> official;
        for (const auto& c : cases) {
            if (messageId(payloadOf(c.official)) != d.msgId) continue;
            vector = c.vector;
            official = fieldsOf(payloadOf(c.official));
            break;
        }
        ASSERT_NE(vector, nullptr) << "no official frame for message " << d.msgId;
        // Checked before the field is used as an index. Field numbers start at 1 and the vector at
        // 0, hence the - 1 below.
        ASSERT_LE(static_cast<std::size_t>(d.field), official.size()) << vector;
        // Ties the first list to the official client. For message 9, field 8, the frame O-7 has
        // "0.0" in eighth place, which is the text listed as ours.
        EXPECT_EQ(official[static_cast<std::size_t>(d.field) - 1], d.ours)
            << vector << " field " << d.field << " " << d.name;
    }
}

} // namespace
