// The demo simulator's console: what each typed line does to the simulator, and what it says.

#include "sim/Console.h"
#include "SimHarness.h"
#include "sim/DemoAccount.h"

#include <cstdio>

namespace sim_test {
namespace {

// Gives each test a simulator of its own with the demo account, a client connected to it and a
// console that drives it. A test types a line into the console, then looks at the answer, at the
// simulator or at what reached the client.
class SimConsole : public ::testing::Test {
protected:
    void SetUp() override {
        // The account goes in before the start, so its instruments are there when the client
        // connects.
        demo = sim::installDemoAccount(sim, false);
        sim.start();
        ASSERT_TRUE(client.connect(sim.port()));
        client.clear();
    }
    // 0 stands for a symbol the demo account does not have; the caller checks for it.
    int Id(const std::string& symbol) const {
        for (const int id : sim.instrumentIds())
            if (sim.details(id).summary.symbol == symbol) return id;
        return 0;
    }
    // Two decimals, as the console prints its prices: 180 becomes "180.00".
    static std::string Price(double price) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", price);
        return text;
    }
    // Declared first, so it is built before the client and the console and outlives both.
    sim::TwsSimulator sim;
    sim::DemoAccount demo;
    Client client;
    sim::Console console{sim};
};

// Each price follows from the one before: 180 less 10 % is 162, and 162 plus 5 % is 170.10. The
// wrong lines must then leave 170.10 as it is.
TEST_F(SimConsole, PricesMoveAsTypedAndWrongLinesChangeNothing) {
    const int aapl = Id("AAPL");
    ASSERT_NE(aapl, 0);
    // Read from the simulator, so another opening price in the demo does not break the test.
    const double start = sim.quote(aapl).last;
    const std::string was = " (was " + Price(start) + ")\n";
    EXPECT_EQ(console.Run("price AAPL 180"), "AAPL at 180.00" + was);
    EXPECT_EQ(sim.quote(aapl).last, 180);
    // Any case; a percentage with or without its sign.
    EXPECT_EQ(console.Run("  move aapl -10%  "), "AAPL at 162.00 (was 180.00)\n");
    EXPECT_EQ(console.Run("MOVE Aapl 5"), "AAPL at 170.10 (was 162.00)\n");

    // A line that does not parse gets the usage: "12x", "nan", a word too many, or 1e400, which
    // overflows a double. A number that parses but leaves no price above 0 gets its own answer, as
    // a move of -100 % does by arriving at exactly 0. A blank line gets no answer.
    const struct {
        const char* line;
        const char* answer;
    } wrong[] = {
        {"price AAPL", "Usage: price SYMBOL PRICE\n"},
        {"price AAPL 12x", "Usage: price SYMBOL PRICE\n"},
        {"price AAPL nan", "Usage: price SYMBOL PRICE\n"},
        {"price AAPL 1 2", "Usage: price SYMBOL PRICE\n"},
        {"price XYZ 10", "The demo account has no symbol \"XYZ\"\n"},
        {"price AAPL -5", "A price must stay above 0\n"},
        {"price AAPL 0", "A price must stay above 0\n"},
        {"move AAPL -100", "A price must stay above 0\n"},
        {"move AAPL 1e400", "Usage: move SYMBOL PERCENT\n"},
        {"restart -1", "Usage: restart SECONDS (0 to 3600)\n"},
        {"restart", "Usage: restart SECONDS (0 to 3600)\n"},
        {"error 12.5", "Usage: error CODE, e.g. error 1100\n"},
        {"error", "Usage: error CODE, e.g. error 1100\n"},
        {"freeze now", "Unknown command \"freeze\": type help\n"},
        {"sell everything", "Unknown command \"sell\": type help\n"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(console.Run(c.line), c.answer);
        EXPECT_EQ(sim.quote(aapl).last, 170.10);
    }
    // None of the refused restarts closed the simulator to clients, and no wrong line asked to
    // quit.
    EXPECT_TRUE(sim.accepting());
    EXPECT_FALSE(console.Quit());
}

TEST_F(SimConsole, ACommandReachesTheClientsAsTwsWould) {
    EXPECT_EQ(console.Run("error 1100"), "Sent error 1100 to every client\n");
    // The message travels over a socket, so the test waits for it; the id -1 ties it to no
    // request.
    EXPECT_TRUE(client.waitForLine("error -1 1100 " + sim::TwsSimulator::errorText(1100)));

    // Held, a market order works unfilled until "fill".
    EXPECT_EQ(console.Run("hold"), "Market orders are held unfilled until \"fill\"\n");
    client.api.placeOrder(1, contractOf("AAPL"), orderOf("SELL", 10));
    // Waiting for Submitted first gives the next check its meaning: the order has reached the
    // simulator and is working, and still nothing has filled.
    ASSERT_TRUE(client.waitForPrefix("orderStatus 1 Submitted "));
    EXPECT_EQ(client.rec.count("orderStatus 1 Filled "), 0);
    EXPECT_EQ(console.Run("fill"), "Held market orders filled\n");
    ASSERT_TRUE(client.waitForPrefix("orderStatus 1 Filled "));

    EXPECT_EQ(console.Run("drop"), "Every API connection dropped\n");
    EXPECT_TRUE(client.waitForLine("connectionClosed"));
    // A drop ends the connections only: clients can connect again at once.
    EXPECT_TRUE(sim.accepting());
}

// No loop runs here, so the test reads each flag right after the command that sets it.
TEST_F(SimConsole, FreezeThawAndQuitAreFlagsForTheLoop) {
    EXPECT_FALSE(console.Frozen());
    EXPECT_EQ(console.Run("freeze"), "Prices stand still until \"thaw\"\n");
    EXPECT_TRUE(console.Frozen());
    EXPECT_EQ(console.Run("thaw"), "Prices wander again\n");
    EXPECT_FALSE(console.Frozen());
    // Compared with Help() itself, so the wording can change without touching the test.
    EXPECT_EQ(console.Run("help"), sim::Console::Help());
    EXPECT_EQ(console.Run("quit"), "Stopping\n");
    EXPECT_TRUE(console.Quit());
}

} // namespace
} // namespace sim_test
