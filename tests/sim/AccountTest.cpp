// reqAccountUpdates against the simulator: the download, pushes on change, unsubscribe,
// unknown accounts, and the master of an FA login.

#include "SimHarness.h"

namespace sim_test {
namespace {

// Must equal the login's own account, because an empty account code is expected to resolve to it
// and the row literals below spell it out.
const std::string kAcct = "DU1234567";

// Balances and positions are set before the simulator starts, and the events of the connect are
// cleared, so a test sees only what its own requests bring.
class SimAccount : public ::testing::Test {
protected:
    void SetUp() override {
        addInstruments(sim);
        sim.setCash(kAcct, 100000);
        sim.setCash(kAcct, 2500, "EUR");
        sim.setPosition(kAcct, kAapl, 100, 200);
        // The last argument is the average cost of one contract, multiplier included: 5800 x 50 =
        // 290000 here, 8.5 x 100 = 850 for the call, plain 200 for the stock.
        sim.setPosition(kAcct, kEsDec, 1, 5800 * 50);
        sim.setPosition(kAcct, kAaplCall, 2, 8.5 * 100);
        sim.start();
        ASSERT_TRUE(client.connect(sim.port()));
        client.clear();
    }

    // `code` is what the request carries and `account` is what the closing message names; they
    // differ when the code is empty.
    void download(const std::string& code, const std::string& account) {
        client.api.reqAccountUpdates(true, code);
        ASSERT_TRUE(client.waitForLine("accountDownloadEnd " + account));
    }

    sim::TwsSimulator sim;
    Client client;
};

TEST_F(SimAccount, DownloadSendsValuesThenOneRowPerPositionThenTimeAndEnd) {
    download(kAcct, kAcct);
    const auto values = client.accountValues();

    // Cash 100000 USD + 2500 EUR at 1.08; AAPL 100 x 210; 2 calls x 9.50 x 100; the
    // future counts with its open profit (5810 - 5800) x 50, not its notional value.
    EXPECT_EQ(values.at({"NetLiquidation", "USD"}), "126100.00");
    // The 2500 EUR convert to 2700 USD, and 100000 + 2700 = 102700.
    EXPECT_EQ(values.at({"TotalCashValue", "USD"}), "102700.00");
    // 1000 from the stock, 500 from the future and 200 from the calls.
    EXPECT_EQ(values.at({"UnrealizedPnL", "USD"}), "1700.00");
    EXPECT_EQ(values.at({"CashBalance", "EUR"}), "2500.00");
    EXPECT_EQ(values.at({"AccountCode", ""}), kAcct);
    EXPECT_TRUE(values.count({"DayTradesRemaining", ""}));
    // USD is the base currency here, so both rows must carry the same amount. The presence checks
    // come first because at() throws on a missing key.
    for (const char* key : {"NetLiquidation", "TotalCashValue", "BuyingPower", "UnrealizedPnL"}) {
        ASSERT_TRUE(values.count({key, "USD"})) << key;
        ASSERT_TRUE(values.count({key, "BASE"})) << key;
        EXPECT_EQ(values.at({key, "USD"}), values.at({key, "BASE"})) << key;
    }

    // After the contract fields come position, price, market value, average cost, unrealized and
    // realized profit. For the future the value is 5810 x 50 = 290500 against a cost of 290000,
    // hence 500. Comparing whole vectors also pins the order and the number of rows.
    const std::vector<std::string> rows = {
        "updatePortfolio 265598 AAPL STK NASDAQ USD AAPL NMS 100 210.0 21000.0 200.0 1000.0 0.0 "
        "DU1234567",
        "updatePortfolio 649180695 ES FUT  USD ESZ6 ES 1 5810.0 290500.0 290000.0 500.0 0.0 "
        "DU1234567",
        "updatePortfolio 713577430 AAPL OPT  USD AAPL  261218C00250000 AAPL 2 9.5 1900.0 850.0 "
        "200.0 0.0 DU1234567",
    };
    EXPECT_EQ(client.withPrefix("updatePortfolio "), rows);

    const auto& events = client.rec.events;
    // Guards the size() - 2 index below, which would wrap around on a shorter list.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), "accountDownloadEnd DU1234567");
    // Only the prefix is compared, since the time itself varies from run to run; rfind with
    // position 0 matches at the start of the string alone.
    EXPECT_EQ(events[events.size() - 2].rfind("updateAccountTime ", 0), 0u);
}

TEST_F(SimAccount, EmptyAccountCodeMeansTheLoginsAccount) {
    download("", kAcct);
    EXPECT_EQ(client.accountValues().at({"AccountCode", ""}), kAcct);
}

TEST_F(SimAccount, UnknownAccountGets321AndNoData) {
    client.api.reqAccountUpdates(true, "U7654321");
    ASSERT_TRUE(client.waitForPrefix("error -1 321 "));
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(client.withPrefix("updateAccountValue ").empty());
    EXPECT_TRUE(client.withPrefix("accountDownloadEnd ").empty());
}

// A split download, as TWS sends a large account: the values first; the rows, the time and
// the end only with the second part.
TEST_F(SimAccount, ASplitDownloadSendsTheValuesFirstAndTheRowsWithItsEnd) {
    // An hour is far longer than the test runs, so the second part comes only through
    // finishAccountDownloads().
    sim.splitAccountDownloads(std::chrono::hours(1));
    client.api.reqAccountUpdates(true, kAcct);
    ASSERT_TRUE(client.waitForPrefix("updateAccountValue TotalCashValue "));
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(client.withPrefix("updatePortfolio ").empty());
    EXPECT_TRUE(client.withPrefix("accountDownloadEnd ").empty());
    // Kept to show that the second part brings rows but does not repeat the values.
    const std::size_t values = client.withPrefix("updateAccountValue ").size();

    sim.finishAccountDownloads();
    ASSERT_TRUE(client.waitForLine("accountDownloadEnd " + kAcct));
    EXPECT_EQ(client.withPrefix("updatePortfolio ").size(), 3u);
    EXPECT_EQ(client.withPrefix("updateAccountValue ").size(), values);
    const auto& events = client.rec.events;
    EXPECT_EQ(events[events.size() - 2].rfind("updateAccountTime ", 0), 0u);
}

TEST_F(SimAccount, ChangesArePushedUntilUnsubscribed) {
    download(kAcct, kAcct);
    client.clear();

    // 50000 plus the unchanged 2700 from the EUR cash gives the 52700 waited for. The count() test
    // is needed because the record was just cleared and the key may not have arrived yet.
    sim.setCash(kAcct, 50000);
    EXPECT_TRUE(client.waitFor([&] {
        const auto v = client.accountValues();
        return v.count({"TotalCashValue", "USD"}) && v.at({"TotalCashValue", "USD"}) == "52700.00";
    }));
    // A short position has a negative market value, -30 x 400 = -12000; its average cost equals
    // the price, so the profit is 0.
    sim.setPosition(kAcct, kMsft, -30, 400);
    EXPECT_TRUE(client.waitForLine(
        "updatePortfolio 272093 MSFT STK NASDAQ USD MSFT NMS -30 400.0 -12000.0 400.0 0.0 0.0 "
        "DU1234567"));
    // A closed position is reported once more with quantity 0, so that a subscriber can drop it;
    // the price stays and the other amounts are 0.
    sim.removePosition(kAcct, kAaplCall);
    EXPECT_TRUE(client.waitForLine("updatePortfolio 713577430 AAPL OPT  USD AAPL  "
                                   "261218C00250000 AAPL 0 9.5 0.0 0.0 0.0 0.0 DU1234567"));

    // The sync comes before the clear so that pushes sent ahead of the unsubscribe are discarded
    // and not mistaken for later ones.
    client.api.reqAccountUpdates(false, kAcct);
    ASSERT_TRUE(client.sync());
    client.clear();
    sim.setCash(kAcct, 1000);
    sim.setPosition(kAcct, kAapl, 5, 200);
    sim.publishAccountUpdates();
    ASSERT_TRUE(client.sync());
    EXPECT_TRUE(client.withPrefix("updateAccountValue ").empty());
    EXPECT_TRUE(client.withPrefix("updatePortfolio ").empty());
}

// AAPL is held by both sub-accounts at different costs and MSFT by only one, which covers both the
// merged and the single case in the master's rows.
class SimFaAccount : public ::testing::Test {
protected:
    void SetUp() override {
        addInstruments(sim);
        sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
        sim.setCash("DU1234568", 1000);
        sim.setCash("DU1234569", 2000);
        sim.setPosition("DU1234568", kAapl, 60, 200);
        sim.setPosition("DU1234569", kAapl, 40, 205);
        sim.setPosition("DU1234569", kMsft, -10, 400);
        sim.start();
        ASSERT_TRUE(client.connect(sim.port()));
        client.clear();
    }
    sim::TwsSimulator sim;
    Client client;
};

TEST_F(SimFaAccount, MasterShowsItsSubAccountsSummed) {
    client.api.reqAccountUpdates(true, "DF1234567");
    ASSERT_TRUE(client.waitForLine("accountDownloadEnd DF1234567"));
    // The AAPL average cost is weighted by quantity: (60 x 200 + 40 x 205) / 100 = 202, so the
    // profit is (210 - 202) x 100 = 800.
    const std::vector<std::string> rows = {
        "updatePortfolio 265598 AAPL STK NASDAQ USD AAPL NMS 100 210.0 21000.0 202.0 800.0 0.0 "
        "DF1234567",
        "updatePortfolio 272093 MSFT STK NASDAQ USD MSFT NMS -10 400.0 -4000.0 400.0 0.0 0.0 "
        "DF1234567",
    };
    EXPECT_EQ(client.withPrefix("updatePortfolio "), rows);
    EXPECT_EQ(client.accountValues().at({"TotalCashValue", "USD"}), "3000.00");

    // A change in a sub-account reaches the master's subscriber as the new sum.
    client.clear();
    // The other sub-account's 60 shares remain, worth 60 x 210 = 12600.
    sim.removePosition("DU1234569", kAapl);
    EXPECT_TRUE(client.waitForPrefix(
        "updatePortfolio 265598 AAPL STK NASDAQ USD AAPL NMS 60 210.0 12600.0 "));
}

// One account at a time across the clients: another client's subscription to a different
// account gets 2101 and no data, the same account is served, and once the first lets go the
// other account is served too.
TEST_F(SimFaAccount, AnotherClientFollowingADifferentAccountGets2101) {
    client.api.reqAccountUpdates(true, "DU1234568");
    ASSERT_TRUE(client.waitForLine("accountDownloadEnd DU1234568"));
    Client other;
    // Needs a client id of its own, as an id already in use is refused.
    ASSERT_TRUE(other.connect(sim.port(), 7));
    other.clear();
    other.api.reqAccountUpdates(true, "DF1234567");
    ASSERT_TRUE(other.waitForLine("error -1 2101 " + sim::TwsSimulator::errorText(2101)));
    ASSERT_TRUE(other.sync());
    EXPECT_TRUE(other.withPrefix("updateAccountValue ").empty());
    EXPECT_TRUE(other.withPrefix("accountDownloadEnd ").empty());

    other.api.reqAccountUpdates(true, "DU1234568");
    ASSERT_TRUE(other.waitForLine("accountDownloadEnd DU1234568"));
    // Both clients must let go, since by now each of them follows DU1234568.
    client.api.reqAccountUpdates(false, "DU1234568");
    other.api.reqAccountUpdates(false, "DU1234568");
    // The two clients use separate connections with no order between them, so the first one's
    // unsubscribe has to be handled before the other asks again.
    ASSERT_TRUE(client.sync());
    other.clear();
    other.api.reqAccountUpdates(true, "DF1234567");
    ASSERT_TRUE(other.waitForLine("accountDownloadEnd DF1234567"));
    EXPECT_TRUE(other.withPrefix("error -1 2101 ").empty());
}

TEST_F(SimFaAccount, SubAccountShowsOnlyItsOwnPositions) {
    client.api.reqAccountUpdates(true, "DU1234568");
    ASSERT_TRUE(client.waitForLine("accountDownloadEnd DU1234568"));
    // Quantity and cost are the sub-account's own, 60 at 200, not the master's 100 at 202.
    const std::vector<std::string> rows = {
        "updatePortfolio 265598 AAPL STK NASDAQ USD AAPL NMS 60 210.0 12600.0 200.0 600.0 0.0 "
        "DU1234568",
    };
    EXPECT_EQ(client.withPrefix("updatePortfolio "), rows);
}

} // namespace
} // namespace sim_test
