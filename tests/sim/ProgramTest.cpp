// Smoke test of the tervalo-tws-sim program: it serves its demo account, prints a line per
// request, and a second instance on the same port says the port is taken.

#include "ChildProcess.h"
#include "SimHarness.h"

#include <algorithm>
#include <regex>
#include <set>

namespace sim_test {
namespace {

// The path of the program under test comes from a macro set by the build, and the tests start that
// binary as a real process.
const std::string kProgram = TERVALO_TWS_SIM;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Starts the program on a free port; the port it reports, or 0.
unsigned short startOnFreePort(ChildProcess& program) {
    // The program's own line is the source of the port, since the tests pass "--port 0" and cannot
    // know the number beforehand. No such line within kBound ends in 0, which callers take as a
    // failed start.
    const auto line = program.waitLine(
        [](const std::string& l) { return contains(l, " on 127.0.0.1:"); }, kBound);
    if (!line) return 0;
    std::smatch m;
    if (!std::regex_search(*line, m, std::regex("127\\.0\\.0\\.1:([0-9]+)"))) return 0;
    return static_cast<unsigned short>(std::stoi(m[1]));
}

TEST(SimProgram, ServesTheDemoAccountPrintsItsRequestsAndRefusesATakenPort) {
    ChildProcess program({kProgram, "--port", "0", "--seed", "7"});
    ASSERT_TRUE(program.started());
    const unsigned short port = startOnFreePort(program);
    ASSERT_NE(port, 0) << program.errors();

    Client client;
    ASSERT_TRUE(client.connect(port));
    // connect() returned only after a farm notice was recorded, so the events are not empty here.
    // Looking at the front also checks that the account list came before anything else.
    EXPECT_EQ(client.rec.events.front(), "managedAccounts DU1234567");

    client.api.reqAccountUpdates(true, "");
    // The end line closes the download, so the portfolio rows and account values read below are
    // complete and need no wait of their own.
    ASSERT_TRUE(client.waitForLine("accountDownloadEnd DU1234567"));
    std::set<std::string> kinds;
    bool shortPosition = false;
    for (const auto& row : client.withPrefix("updatePortfolio ")) {
        // A row starts with the event name, the contract id, the symbol and the security type,
        // separated by blanks; the fourth word is the one collected.
        std::istringstream in(row);
        std::string word, conId, symbol, secType;
        in >> word >> conId >> symbol >> secType;
        kinds.insert(secType);
        shortPosition = shortPosition || contains(row, " -");
    }
    EXPECT_GE(client.withPrefix("updatePortfolio ").size(), 5u);
    // Comparing whole sets fails on a missing kind and also on an unexpected fourth one.
    EXPECT_EQ(kinds, (std::set<std::string>{"FUT", "OPT", "STK"}));
    EXPECT_TRUE(shortPosition);
    EXPECT_TRUE(client.accountValues().count({"TotalCashValue", "USD"}));

    client.api.reqOpenOrders();
    ASSERT_TRUE(client.waitForLine("openOrderEnd"));
    const auto open = client.withPrefix("openOrder ");
    // The demo account has one working order before the test places any. This has to be an ASSERT,
    // because open[0] is read next.
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(contains(open[0], " LMT ")) << open[0];

    // Prices walk on their own.
    client.api.reqMktData(1, contractOf("MSFT"));
    // Tick type 4 is the last price. std::unique drops only neighbouring duplicates, hence the
    // sort: lines with 400, 400.01 and 400 become two distinct ones, which is enough to show a
    // move.
    EXPECT_TRUE(client.waitFor([&] {
        auto lasts = client.withPrefix("tickPrice 1 4 ");
        std::sort(lasts.begin(), lasts.end());
        return std::unique(lasts.begin(), lasts.end()) - lasts.begin() >= 2;
    }));

    // The awaited status reads 3 filled and 0 remaining, so a partial fill does not satisfy it.
    client.api.placeOrder(100, contractOf("MSFT"), orderOf("BUY", 3));
    EXPECT_TRUE(client.waitForPrefix("orderStatus 100 Filled 3 0 "));

    // Client::connect uses client id 0 by default, which is why each expected line starts with
    // "client 0". Only a part of the line has to match, so further text around it does no harm.
    for (const char* request : {"client 0: reqAccountUpdates", "client 0: reqOpenOrders",
                                "client 0: reqMktData 1 MSFT", "client 0: placeOrder 100 BUY 3"})
        EXPECT_TRUE(
            program.waitLine([&](const std::string& l) { return contains(l, request); }, kBound))
            << "no line for " << request;

    // The first program is still running and holds the port, so this start has to fail.
    ChildProcess second({kProgram, "--port", std::to_string(port)});
    const auto secondExit = second.waitExit(kBound);
    // An empty result means the second instance was still running at the bound; it must be ruled
    // out before the value is read.
    ASSERT_TRUE(secondExit.has_value());
    EXPECT_NE(*secondExit, 0);
    EXPECT_TRUE(contains(second.errors(),
                         "port " + std::to_string(port) + " on 127.0.0.1 is already in use"))
        << second.errors();

    program.terminate();
    // An empty optional does not equal 0, so a program that ignores the termination request fails
    // here too.
    EXPECT_EQ(program.waitExit(kBound), 0);
}

TEST(SimProgram, FaFlagServesAMasterWithTwoSubAccounts) {
    ChildProcess program({kProgram, "--port", "0", "--fa"});
    const unsigned short port = startOnFreePort(program);
    ASSERT_NE(port, 0) << program.errors();
    Client client;
    ASSERT_TRUE(client.connect(port));
    // The whole string is compared, so the master has to come first and the sub-accounts in this
    // order.
    EXPECT_EQ(client.rec.events.front(), "managedAccounts DF1234567,DU1234568,DU1234569");
}

// At 1000 changes a second the prices move many times while a client watches one of them:
// at the usual pace of one a second it would see a couple in the same time.
TEST(SimProgram, TicksPerSecondSetsHowOftenPricesChange) {
    ChildProcess program({kProgram, "--port", "0", "--ticks-per-second", "1000"});
    const unsigned short port = startOnFreePort(program);
    ASSERT_NE(port, 0) << program.errors();
    Client client;
    ASSERT_TRUE(client.connect(port));
    client.api.reqMktData(1, contractOf("MSFT"));
    // Every change adds to the volume (tick type 8).
    EXPECT_TRUE(client.waitFor([&] { return client.rec.count("tickSize 1 8 ") >= 200; }, 10s))
        << client.rec.count("tickSize 1 8 ") << " changes seen";
    program.terminate();
    EXPECT_EQ(program.waitExit(kBound), 0);
}

// A large account as TWS sends it: the values first, the positions and the end a little later.
TEST(SimProgram, SplitAccountDownloadSendsThePositionsLater) {
    ChildProcess program({kProgram, "--port", "0", "--split-account-download", "200"});
    const unsigned short port = startOnFreePort(program);
    ASSERT_NE(port, 0) << program.errors();
    Client client;
    ASSERT_TRUE(client.connect(port));
    client.api.reqAccountUpdates(true, "");
    ASSERT_TRUE(client.waitForLine("accountDownloadEnd DU1234567"));
    EXPECT_GE(client.withPrefix("updatePortfolio ").size(), 5u);
    // The client's view is the same for a download sent in one piece. These two lines of the
    // program show that it was really split and that the second part went out afterwards.
    EXPECT_TRUE(program.waitLine(
        [](const std::string& l) { return contains(l, "values, the positions in 200 ms"); },
        kBound));
    EXPECT_TRUE(program.waitLine(
        [](const std::string& l) { return contains(l, "the rest of the download of DU1234567"); },
        kBound));
    program.terminate();
    EXPECT_EQ(program.waitExit(kBound), 0);
}

// The flags for what TWS says when it will not act: each order gets its code, and only the
// one waiting for the session works on.
// A rehearsal typed on standard input: TWS loses IB, a price falls, "quit" ends it.
TEST(SimProgram, TakesCommandsOnItsStandardInput) {
    ChildProcess program({kProgram, "--port", "0"});
    ASSERT_TRUE(program.started());
    const unsigned short port = startOnFreePort(program);
    ASSERT_NE(port, 0) << program.errors();
    Client client;
    ASSERT_TRUE(client.connect(port));

    // Three commands go in with one write, each ended by its newline, and the program has to take
    // them apart.
    ASSERT_TRUE(program.type("error 1100\nprice AAPL 150\nbogus\n"));
    EXPECT_TRUE(client.waitForPrefix("error -1 1100 "));
    // "bogus" was typed last, so once its complaint has arrived the answer to the price command is
    // there as well and can be checked without another wait.
    EXPECT_TRUE(program.waitErrors("Unknown command \"bogus\": type help", kBound))
        << program.errors();
    EXPECT_NE(program.errors().find("AAPL at 150.00 (was "), std::string::npos);
    ASSERT_TRUE(program.type("quit\n"));
    // No signal is sent in this test, so the exit with 0 comes from "quit", typed after a command
    // the program had rejected.
    EXPECT_EQ(program.waitExit(kBound), std::optional<int>(0));
}

// Each flag gets one order that runs into it, and a fourth order avoids them all: 100 AAPL exceeds
// the precaution size of 50, MSFT has its session closed, KO may not be traded, and 10 AAPL
// passes.
TEST(SimProgram, RefusalFlagsGiveEachOrderItsCode) {
    ChildProcess program({kProgram, "--port", "0", "--precaution-size", "50", "--session-closed",
                          "MSFT", "--session-opens", "2026-12-18 09:30:00 US/Eastern",
                          "--no-trading", "KO"});
    const unsigned short port = startOnFreePort(program);
    ASSERT_NE(port, 0) << program.errors();
    Client client;
    // TWS gives a client its own open orders, and client 0 those entered by hand as well.
    // Connecting as client 3 keeps the demo account's own order out of the count at the end.
    ASSERT_TRUE(client.connect(port, 3));
    client.api.placeOrder(101, contractOf("AAPL"), orderOf("SELL", 100));
    client.api.placeOrder(102, contractOf("MSFT"), orderOf("SELL", 10));
    client.api.placeOrder(103, contractOf("KO"), orderOf("SELL", 10));
    client.api.placeOrder(104, contractOf("AAPL"), orderOf("SELL", 10));
    // Order 104 is placed last, so its fill also tells that the answers to the three before it
    // have come in.
    ASSERT_TRUE(client.waitForPrefix("orderStatus 104 Filled "));
    EXPECT_EQ(client.withPrefix("error 101 451 ").size(), 1u);
    EXPECT_EQ(client.withPrefix("error 102 399 ").size(), 1u);
    EXPECT_NE(
        client.withPrefix("error 102 399 ").front().find("until 2026-12-18 09:30:00 US/Eastern"),
        std::string::npos);
    EXPECT_EQ(client.withPrefix("error 103 460 ").size(), 1u);
    // Placing orders can record openOrder lines too; clearing first leaves only the answer to the
    // request below.
    client.clear();
    client.api.reqOpenOrders();
    ASSERT_TRUE(client.waitForLine("openOrderEnd"));
    // One open order in all and one with id 102 together mean that nothing but the MSFT order is
    // still working.
    EXPECT_EQ(client.withPrefix("openOrder ").size(), 1u);
    EXPECT_EQ(client.withPrefix("openOrder 102 ").size(), 1u);
    program.terminate();
    EXPECT_EQ(program.waitExit(kBound), 0);
}

// One command line with the exit code it must give and a piece of text that must appear on either
// output.
struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* says;
};
// googletest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const ArgsCase& k, std::ostream* os) {
    *os << k.name;
}

class SimProgramArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(SimProgramArgs, AreCheckedBeforeAnythingIsServed) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ChildProcess program(argv);
    // A program that accepted the arguments and began to serve would not exit within the bound,
    // and the empty result would match no expected code.
    EXPECT_EQ(program.waitExit(kBound), GetParam().exitCode);
    // Both outputs are joined, so a case need not say whether its text belongs to standard output
    // or standard error.
    std::string all = program.errors();
    for (const auto& l : program.lines())
        all += l + "\n";
    EXPECT_TRUE(contains(all, GetParam().says)) << all;
}

// The last argument turns each case's name into the test's name, so names must be unique and made
// of letters and digits. The cases include values just outside a range, such as 100001 ticks where
// 100000 is the most.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimProgramArgs,
    ::testing::Values(
        ArgsCase{"Help", {"--help"}, 0, "Usage: tervalo-tws-sim"},
        ArgsCase{"PortTooLarge", {"--port", "70000"}, 2, "--port needs a port number"},
        ArgsCase{"PortMissing", {"--port"}, 2, "--port needs a port number"},
        ArgsCase{"NegativeSeed", {"--seed", "-3"}, 2, "--seed needs"},
        ArgsCase{"NoTicks", {"--ticks-per-second", "0"}, 2, "--ticks-per-second needs"},
        ArgsCase{"TooManyTicks",
                 {"--ticks-per-second", "100001"},
                 2,
                 "--ticks-per-second needs a whole number from 1 to 100000"},
        ArgsCase{"TicksNoNumber", {"--ticks-per-second", "fast"}, 2, "--ticks-per-second needs"},
        ArgsCase{"SplitNoNumber",
                 {"--split-account-download", "0"},
                 2,
                 "--split-account-download needs a number of milliseconds"},
        ArgsCase{"NoVolatility", {"--volatility", "0"}, 2, "--volatility needs"},
        ArgsCase{"VolatilityNoNumber", {"--volatility", "slow"}, 2, "--volatility needs"},
        ArgsCase{"PrecautionSizeZero", {"--precaution-size", "0"}, 2, "--precaution-size needs"},
        ArgsCase{"NoTradingUnknownSymbol", {"--no-trading", "XYZ"}, 2, "no symbol \"XYZ\""},
        ArgsCase{"SessionClosedMissing", {"--session-closed"}, 2, "--session-closed needs"},
        ArgsCase{"Unknown", {"--verbose"}, 2, "unknown argument \"--verbose\""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sim_test
