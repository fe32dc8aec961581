/*
 * Fills a simulator in a fixed order: instruments with their quotes, then the login, then the
 * cash, positions and one working order that refer to them by conId and account name. Both kinds
 * of login share most of the code through two names, first and second, which stand for two
 * sub-accounts of an FA login and for one and the same account otherwise.
 */
#include "sim/DemoAccount.h"

#include "sim/Instruments.h"

namespace sim {

namespace {

constexpr int kAapl = 265598;
constexpr int kMsft = 272093;
constexpr int kKo = 8894;
constexpr int kTsla = 76792991;
constexpr int kEs = 649180695;
constexpr int kAaplCall = 713577430;

} // namespace

DemoAccount installDemoAccount(TwsSimulator& sim, bool fa) {
    sim.addInstrument(stock({kAapl, "AAPL", "NASDAQ", "APPLE INC", "Technology", "US0378331005"}),
                      quoteAt(231.40, 229.85, 0.01, 412300));
    sim.addInstrument(
        stock({kMsft, "MSFT", "NASDAQ", "MICROSOFT CORP", "Technology", "US5949181045"}),
        quoteAt(418.25, 421.10, 0.01, 198400));
    sim.addInstrument(
        stock({kKo, "KO", "NYSE", "COCA-COLA CO/THE", "Consumer, Non-cyclical", "US1912161007"}),
        quoteAt(62.35, 62.10, 0.01, 96500));
    sim.addInstrument(
        stock({kTsla, "TSLA", "NASDAQ", "TESLA INC", "Consumer, Cyclical", "US88160R1014"}),
        quoteAt(248.90, 252.30, 0.01, 884200));
    sim.addInstrument(future({.conId = kEs}), quoteAt(5852.25, 5840.50, 0.25, 1203400));
    sim.addInstrument(option({.conId = kAaplCall, .underConId = kAapl}),
                      quoteAt(9.85, 9.40, 0.01, 3120));

    DemoAccount demo;
    std::string first, second;
    if (fa) {
        sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
        first = "DU1234568";
        second = "DU1234569";
        sim.setCash("DF1234567", 0);
    } else {
        sim.setSingleAccount("DU1234567");
        first = second = "DU1234567";
    }
    demo.accounts = sim.managedAccounts();
    sim.setCash(first, 72500);
    // In a single login both names mean one account, and 48000 would replace the 72500 just set.
    if (second != first) sim.setCash(second, 48000);
    sim.setCash(second, 2500, "EUR");

    // Average costs are per unit including the multiplier, as TWS reports them.
    if (fa) {
        sim.setPosition(first, kAapl, 60, 212.40);
        sim.setPosition(second, kAapl, 40, 208.15);
    } else {
        // Matches the FA split as a whole: 60 x 212.40 + 40 x 208.15 = 21070, or 210.70 a share
        // over 100.
        sim.setPosition(first, kAapl, 100, 210.70);
    }
    sim.setPosition(first, kMsft, 50, 392.10);
    sim.setPosition(second, kKo, 200, 59.85);
    sim.setPosition(first, kTsla, -40, 261.20);
    // The 50 has to agree with the multiplier that future() sets, giving 290050 a contract.
    sim.setPosition(first, kEs, 1, 5801.00 * 50);
    sim.setPosition(second, kAaplCall, 2, 8.50 * 100);

    tws::Contract ko;
    ko.conId = kKo;
    ko.exchange = "SMART";
    tws::Order order;
    order.action = "BUY";
    order.totalQuantity = 20;
    order.orderType = "LMT";
    // Well under the ask of 62.36, so the buy order rests instead of filling.
    order.lmtPrice = 58.00;
    order.tif = "GTC";
    order.account = second;
    demo.restingOrderId = sim.addWorkingOrder(0, ko, order);
    return demo;
}

} // namespace sim
