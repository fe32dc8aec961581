// The dashboard's server on loopback, as the host serves it, against the simulator: the API
// without a session, the CSRF token, the throttle, sessions ending, the guards, close-all with
// its code, bad input, the headers of every response, and where it refuses to listen.

#include "tests/dashboard/DashboardFixture.h"

#include "dashboard/Server.h"
#include "sim/Instruments.h"
#include "tws/Messages.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

using namespace test;
using namespace std::chrono_literals;
using Placed = tws::out::PlaceOrder;

namespace {

// What the API says of the guards, to tell that nothing changed.
QJsonValue Guards(const Response& state) {
    // QJsonValue compares by content, nested arrays and objects included, so a state read before
    // and one read after can be held against each other in one EXPECT_EQ.
    return state.json.value(QStringLiteral("guards"));
}

} // namespace

// Fifteen calls, each with three cookies, make 45 requests, and all must give the same 401 and the
// same words. /api/nothing is among them, so the session is asked for whatever the path.
TEST_F(DashboardTest, EveryApiCallWithoutALiveSessionIsRefusedWith401) {
    const std::pair<const char*, const char*> calls[] = {
        {"GET", "/api/state"},
        {"GET", "/api/equity"},
        {"GET", "/api/journal"},
        {"GET", "/api/live"},
        {"GET", "/api/nothing"},
        {"POST", "/api/logout"},
        {"POST", "/api/close-all"},
        {"POST", "/api/cancel-all"},
        {"POST", "/api/test-notice"},
        {"POST", "/api/guards/trailing-stop"},
        {"POST", "/api/guards/profit-target"},
        {"POST", "/api/guards/close-after"},
        {"POST", "/api/guards/daily-loss"},
        {"POST", "/api/guards/weekly-loss"},
        {"POST", "/api/guards/drawdown-floor"},
    };
    // A real sign-in followed by a real sign-out gives a cookie and a CSRF token that were good a
    // moment ago. The sign-out is asserted: were the session still live, the loop below would send
    // close-all and the guard calls with it.
    const Signed ended = SignIn();
    ASSERT_EQ(Post("/api/logout", {}, ended).status, 200);
    // As long as a real session id, which is 64 characters, so it is turned away for being unknown
    // and not for its shape.
    const QByteArray forged = "tervalo_session=" + QByteArray(64, 'a');
    for (const auto& [method, path] : calls) {
        for (const QByteArray& cookie : {QByteArray(), forged, ended.cookie}) {
            // The body is valid JSON and a CSRF token goes along, so only the session is left to
            // object to. A 401 here, where a bad token gives 403, also shows that the session is
            // checked before the token.
            const Response r = Call(method, QString::fromLatin1(path), "{\"engage\":false}",
                                    {{"Cookie", cookie}, {"X-Tervalo-CSRF", ended.csrf}});
            EXPECT_EQ(r.status, 401) << method << " " << path << " " << cookie.constData();
            EXPECT_EQ(r.Error(), "Sign in first") << path;
        }
    }
    // The page and the health check need none.
    EXPECT_EQ(Call("GET", "/").status, 200);
    // Called without a cookie or a token, as a monitor would.
    EXPECT_EQ(Call("GET", "/healthz").status, 200);
}

// A live session is not enough for a POST: the token handed out at sign-in must come back in
// X-Tervalo-CSRF, and it must be that session's own. Reading with GET takes the cookie alone.
TEST_F(DashboardTest, APostWithoutThisSessionsCsrfTokenIs403AndDoesNothing) {
    const Signed a = SignIn();
    // A second live session, for a token that is genuine but belongs to someone else's cookie.
    const Signed b = SignIn();
    const QByteArray engage = R"({"engage":true,"amount":1000,"unit":"currency"})";
    // No token, the other session's, this session's cut from 64 characters to 63, and this
    // session's in upper case: the comparison has to be whole, exact and tied to the session.
    for (const QByteArray& token : {QByteArray(), b.csrf, a.csrf.left(63), a.csrf.toUpper()}) {
        const Response r = Call("POST", "/api/guards/trailing-stop", engage,
                                {{"Cookie", a.cookie}, {"X-Tervalo-CSRF", token}});
        EXPECT_EQ(r.status, 403) << token.constData();
        EXPECT_FALSE(r.Error().isEmpty());
    }
    // Read from the guard itself and not through the API, so a 403 that had engaged it all the
    // same would show.
    EXPECT_FALSE(host->Core().trailingGuard.engaged);
    // Here the header is left out altogether, where the loop above sent it empty at its weakest.
    const Response logout = Call("POST", "/api/logout", {}, {{"Cookie", a.cookie}});
    EXPECT_EQ(logout.status, 403);
    EXPECT_EQ(Get("/api/state", a).status, 200) << "the session goes on";
}

// Follows one session from a refused password to sign-out, looking at the raw Set-Cookie header,
// which is why it posts to /api/login itself instead of using SignIn().
TEST_F(DashboardTest, SigningInSetsAStrictCookieAndSigningOutEndsTheSession) {
    EXPECT_EQ(Call("POST", "/api/login", R"({"password":"wrong password"})").Error(),
              "Wrong password");
    const Response r =
        Call("POST", "/api/login", QByteArray(R"({"password":")") + kPassword + "\"}");
    ASSERT_EQ(r.status, 200);
    const QByteArray cookie = r.Header("set-cookie");
    EXPECT_TRUE(cookie.startsWith("tervalo_session=")) << cookie.constData();
    // The cookie's first part is "tervalo_session=" and then the id. That prefix is 16 characters
    // long, so mid(16) leaves the id alone.
    const QByteArray id = cookie.split(';')[0].mid(16);
    EXPECT_EQ(id.size(), 64);
    EXPECT_TRUE(cookie.contains("; Path=/") && cookie.contains("; HttpOnly") &&
                cookie.contains("; SameSite=Strict"))
        << cookie.constData();
    EXPECT_FALSE(cookie.contains("Secure")) << "no TLS, no Secure";
    EXPECT_EQ(r.json.value("csrf").toString().size(), 64);
    // Each try leaves one row in the journal, the refused one and the good one, with the address
    // it came from.
    EXPECT_EQ(Count("Dashboard", "Signed in from the dashboard at 127.0.0.1"), 1);
    EXPECT_EQ(Count("Dashboard", "Wrong password from the dashboard at 127.0.0.1"), 1);

    const Signed s{cookie.split(';')[0], r.json.value("csrf").toString().toLatin1()};
    EXPECT_EQ(Get("/api/state", s).status, 200);
    const Response out = Post("/api/logout", {}, s);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, "{}");
    // Max-Age=0 makes the browser drop its cookie. The request below sends the old cookie all the
    // same, and its 401 shows that the server has forgotten the session too.
    EXPECT_TRUE(out.Header("set-cookie").contains("Max-Age=0"))
        << out.Header("set-cookie").constData();
    EXPECT_EQ(Get("/api/state", s).status, 401);
}

// Beyond five failures an address is slowed, not locked out: a try now and then still goes
// through the slow lane, and one that comes too soon is 429 with how long to wait.
TEST_F(DashboardTest, FiveWrongPasswordsSlowTheAddressOnTheClock) {
    const QByteArray wrong = R"({"password":"not it at all"})";
    // All five are still answered 401: the slowing starts after the fifth failure, not with it.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(Call("POST", "/api/login", wrong).status, 401) << k;
    EXPECT_EQ(Count("Dashboard", "Sign-ins from 127.0.0.1 slowed after 5 failed attempts within "
                                 "15 minutes"),
              1);
    // The slow lane's slot is open: this one is checked, and takes the network's slot.
    EXPECT_EQ(Call("POST", "/api/login", wrong).status, 401);
    const QByteArray right = QByteArray(R"({"password":")") + kPassword + "\"}";
    // The right password is refused as well: while an address must wait, the answer does not
    // depend on what was typed, so a 429 tells nothing about the password.
    Response r = Call("POST", "/api/login", right);
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.Error(), "Too many failed sign-ins: try again in 60 seconds");
    // 59 of the 60 seconds go by on the test's clock, which leaves one. The try made then is
    // refused too but does not start the wait again, since one second later the password is
    // accepted.
    clock.Advance(59s);
    EXPECT_EQ(Call("POST", "/api/login", right).Error(),
              "Too many failed sign-ins: try again in 1 second");
    clock.Advance(1s);
    EXPECT_EQ(Call("POST", "/api/login", right).status, 200);
    // The five at first and the one through the slow lane. The two tries answered 429 leave no
    // such row.
    EXPECT_EQ(Count("Dashboard", "Wrong password from the dashboard at 127.0.0.1"), 6);
}

// Two sessions tell the two limits apart: one is left alone and ends by idleness, the other is
// kept in use and ends by its age.
TEST_F(DashboardTest, ASessionEndsAfterThirtyMinutesIdleAndTwelveHoursInAll) {
    const Signed idle = SignIn();
    const Signed busy = SignIn();
    // At 29 minutes one session is used, which starts its idle time afresh. A minute later the
    // other has been idle for exactly 30 minutes and is refused, so the limit itself already
    // counts as over.
    clock.Advance(29min);
    EXPECT_EQ(Get("/api/state", busy).status, 200);
    clock.Advance(1min);
    EXPECT_EQ(Get("/api/state", idle).status, 401);
    // Steps of 25 minutes stay under the idle limit. From 30 minutes the loop takes 27 steps and
    // stops at 705 minutes, 11 h 45 min after the start, the last step short of twelve hours.
    for (auto t = 30min; t + 25min < 12h; t += 25min) {
        clock.Advance(25min);
        ASSERT_EQ(Get("/api/equity", busy).status, 200);
    }
    // Only 15 minutes after the last use, so idleness cannot be what ends the session here: its
    // age of twelve hours is.
    clock.Set(clock.start + 12h);
    EXPECT_EQ(Get("/api/state", busy).status, 401);
}

TEST_F(DashboardTest, TheStateHealthAndJournalAreWhatTheSupervisorKnows) {
    // Guards without a level say where they stand in a line, and a lock of theirs.
    auto& core = host->Core();
    // Two caps of different kinds, one for a symbol and one for "any", to see both written in the
    // guard's single line below.
    core.positionCapGuard.caps = {{"AAPL", 400}, {"any", 1000}};
    core.positionCapGuard.engaged = true;
    core.tradesPerDayGuard.limit = 3;
    ASSERT_FALSE(core.tradesPerDayGuard.Engage(core.EngageContextNow(), std::nullopt));
    // The reset is kept in minutes since midnight: 17 * 60 = 1020, which the state has to show as
    // 17:00.
    core.tradesPerDayGuard.resetMinute = 17 * 60;
    core.tradesPerDayGuard.locked = true;
    const Signed s = SignIn();
    // Set on the guards directly, not through the API: the front serves them once told.
    const Response state = Fresh("/api/state", s);
    ASSERT_EQ(state.status, 200);
    const QJsonObject o = state.json;
    EXPECT_EQ(o.value("link").toString(), "connected");
    EXPECT_EQ(o.value("account").toObject().value("id").toString(), kAccount);
    EXPECT_TRUE(o.value("account").toObject().value("ready").toBool());
    // Cash of 100000 and 100 AAPL at 210, which are 21000, make 121000. The levels expected in the
    // other tests are reckoned from this figure.
    EXPECT_DOUBLE_EQ(o.value("equity").toDouble(), 121000);
    EXPECT_DOUBLE_EQ(o.value("cash").toDouble(), 100000);
    EXPECT_EQ(o.value("lamps").toObject().value("internet").toString(), "off");
    const QJsonArray positions = o.value("positions").toArray();
    ASSERT_EQ(positions.size(), 1);
    EXPECT_EQ(positions[0].toObject().value("symbol").toString(), "AAPL");
    EXPECT_DOUBLE_EQ(positions[0].toObject().value("quantity").toDouble(), 100);
    QStringList kinds;
    for (const QJsonValue& g : o.value("guards").toArray())
        kinds << g.toObject().value("kind").toString();
    // The order counts as well as the names: the checks below find the position cap at index 6,
    // trades per day at 8 and the cooldown at 9.
    EXPECT_EQ(kinds, QStringList({"trailing-stop", "profit-target", "daily-loss", "weekly-loss",
                                  "drawdown-floor", "close-after", "position-cap", "order-size-cap",
                                  "trades-per-day", "cooldown", "trading-hours", "blackouts"}));
    const QJsonArray guards = o.value("guards").toArray();
    EXPECT_EQ(guards[6].toObject().value("distanceText").toString(),
              "Position cap: AAPL 400, any 1000");
    EXPECT_EQ(guards[8].toObject().value("distanceText").toString(),
              "Trades per day: locked until 17:00, closing only");
    EXPECT_EQ(guards[8].toObject().value("lockedText").toString(), "Locked until 17:00");
    // The cooldown was not engaged above, so it has no line to show.
    EXPECT_TRUE(guards[9].toObject().value("distanceText").toString().isEmpty());
    core.positionCapGuard.engaged = false;
    core.tradesPerDayGuard.Disengage();

    const Response health = Call("GET", "/healthz");
    EXPECT_EQ(health.status, 200);
    // Compared as a whole text, so nothing else, such as the account's id or an amount, may slip
    // into an answer that is given without a session.
    EXPECT_EQ(health.body, R"({"account":"ready","tws":"connected"})");

    // The sign-in above among the newest rows, once the guard's process has journalled it and
    // sent the row back (the guards disengaged just now may be journalled after it, at the
    // next check), and the newest row last: a shorter list ends with the longer one's end.
    Response rows;
    QJsonArray list;
    // The row comes back some time after the sign-in, so the list is asked for again until it
    // holds the row, for at most 20 seconds. Other rows may follow it, hence the search through
    // all ten.
    ASSERT_TRUE(RunUntil(
        [&] {
            rows = Get("/api/journal?limit=10", s);
            list = rows.json.value("rows").toArray();
            for (const QJsonValue& row : list)
                if (row.toObject().value("status").toString() ==
                    "Signed in from the dashboard at 127.0.0.1")
                    return true;
            return false;
        },
        20000))
        << rows.body.constData();
    EXPECT_EQ(rows.status, 200);
    // Rows run from oldest to newest and the limit cuts at the old end: of A, B and C, limit=1
    // gives C. A row that arrives between the three reads only makes this round false, and the
    // next one tries again.
    ASSERT_TRUE(RunUntil(
        [&] {
            const QJsonArray all = Get("/api/journal?limit=10", s).json.value("rows").toArray();
            const QJsonArray one = Get("/api/journal?limit=1", s).json.value("rows").toArray();
            const QJsonArray again = Get("/api/journal?limit=10", s).json.value("rows").toArray();
            // Read between two equal lists, so that no row came in meanwhile.
            return all == again && one.size() == 1 && !all.isEmpty() && one[0] == all.last();
        },
        20000));

    // With the link cut, the probe that said 200 above must say 503, so a monitor that looks at
    // nothing but the status notices.
    host->Core().Disconnect();
    const Response down = Fresh("/healthz");
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.json.value("tws").toString(), "disconnected");
    EXPECT_FALSE(down.json.value("reason").toString().isEmpty());
}

// The positions and orders are written as text by hand: what TWS names them with must come
// out as JSON that reads back the same, quotes, backslashes and control characters included.
TEST_F(DashboardTest, ThePositionsAndOrdersAreJsonWhateverTheirNames) {
    // Holds a quote, a backslash, the control character 1 and a tab. The tab also ends the \x01
    // escape: with the D straight after it, the compiler would read \x01D as one longer hex
    // number.
    const std::string odd = "Q\"B\\C\x01\tD";
    sim.addInstrument(sim::stock({.conId = 4242, .symbol = odd}), sim::quoteAt(12.5, 12.5, 0.01));
    // Half a share, so that the quantity has to come through as a fraction. The conId 4242 ties
    // this position to the instrument above and to the order below.
    sim.setPosition(kAccount, 4242, 0.5, 10);
    sim.publishAccountUpdates();
    tws::Order order;
    order.action = "BUY";
    order.totalQuantity = 3;
    order.orderType = "LMT";
    order.lmtPrice = 1;
    tws::Contract contract;
    contract.conId = 4242;
    contract.symbol = odd;
    contract.secType = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    // The 7 is the client id the order belongs to, which the state must give back as clientId.
    sim.addWorkingOrder(7, contract, order);
    // Both travel over the simulated link, so the test waits until the supervisor holds the second
    // position and the order. A state read sooner could lack either.
    ASSERT_TRUE(RunUntil([&] {
        return host->Core().Link().positions.size() == 2 && !host->Core().Link().orders.empty();
    }));
    const Signed s = SignIn();
    const Response state = Fresh("/api/state", s);
    ASSERT_EQ(state.status, 200);
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(state.body, &error).object();
    // A body that does not parse would give an empty object, and the checks below would then fail
    // without saying why. This stops first and prints the text.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << state.body.constData();
    QJsonObject position;
    // Found by its symbol and not by its place, as nothing here fixes the order of the positions.
    for (const QJsonValue& p : o.value("positions").toArray())
        if (p.toObject().value("symbol").toString() != "AAPL") position = p.toObject();
    EXPECT_EQ(position.value("symbol").toString().toStdString(), odd);
    EXPECT_DOUBLE_EQ(position.value("quantity").toDouble(), 0.5);
    const QJsonArray orders = o.value("orders").toArray();
    ASSERT_EQ(orders.size(), 1);
    const QJsonObject placed = orders[0].toObject();
    EXPECT_EQ(placed.value("symbol").toString().toStdString(), odd);
    EXPECT_EQ(placed.value("clientId").toInt(), 7);
    EXPECT_DOUBLE_EQ(placed.value("quantity").toDouble(), 3);
    // The default of true makes an absent "closing" fail here; with the usual default of false it
    // would pass unseen.
    EXPECT_FALSE(placed.value("closing").toBool(true));
    // The head is whole beside them.
    EXPECT_DOUBLE_EQ(o.value("cash").toDouble(), 100000);
    // The guards are still read in full, so the odd names did not upset the rest of the object.
    EXPECT_EQ(o.value("guards").toArray().size(), 12);
}

// Each guard engaged and disengaged from the dashboard, and refused in the program's words.
TEST_F(DashboardTest, EachGuardEngagesAsThePageDoesAndIsRefusedInTheProgramsWords) {
    const Signed s = SignIn();
    struct Case {
        const char* kind;
        const char* body;
        int status;
        QString said; // the error, or the journal's status on success
    };
    // The order matters, as each case meets what the earlier ones left: 500 is refused only
    // because 1952.55 engaged the stop, and the last case because the one before it had
    // disengaged. Levels come from the equity of 121000: less 1952.55 gives 119047.45, plus 2.5 %
    // gives 124025, less 1000 gives 120000. The refusals are 409 and not 400 because the requests
    // are well formed; it is the guard that declines them.
    const Case cases[] = {
        {"trailing-stop", R"({"engage":true,"amount":-5,"unit":"currency"})", 409,
         "Enter a valid value > 0"},
        {"trailing-stop", R"({"engage":true,"amount":100,"unit":"percent"})", 409,
         "Enter a valid value ]0-100["},
        {"trailing-stop", R"({"engage":true,"amount":2000000,"unit":"currency"})", 409,
         "Enter a valid value of at most 1000000"},
        {"trailing-stop", R"({"engage":true,"amount":1952.55,"unit":"currency"})", 200,
         "Trailing stop engaged at 119047.45 from the dashboard at 127.0.0.1"},
        {"trailing-stop", R"({"engage":true,"amount":500,"unit":"currency"})", 409,
         "Trailing stop is already engaged: disengage it first"},
        {"profit-target", R"({"engage":true,"amount":0,"unit":"currency"})", 409,
         "Enter a valid value > 0"},
        {"profit-target", R"({"engage":true,"amount":2.5,"unit":"percent"})", 200,
         "Profit target engaged at 124025.00 from the dashboard at 127.0.0.1"},
        {"daily-loss",
         R"({"engage":true,"amount":1000,"unit":"currency","reset":"17:00","flatUntilReset":true})",
         200, "Daily loss limit engaged at 120000.00 from the dashboard at 127.0.0.1"},
        {"close-after", R"({"engage":true,"time":"15:55:00"})", 200,
         "Close all after engaged at 15:55:00 from the dashboard at 127.0.0.1"},
        {"close-after", R"({"engage":false})", 200,
         "Close all after disengaged from the dashboard at 127.0.0.1"},
        {"close-after", R"({"engage":false})", 409, "Close all after is not engaged"},
    };
    for (const Case& c : cases) {
        const Response r = Post(QStringLiteral("/api/guards/") + c.kind, c.body, s);
        EXPECT_EQ(r.status, c.status) << c.kind << " " << c.body << " " << r.body.constData();
        if (c.status == 200) {
            EXPECT_EQ(r.json.value("guard").toObject().value("kind").toString(), c.kind);
            // The whole status must match and be there exactly once, so neither a doubled row nor
            // one with another level or address passes.
            EXPECT_EQ(
                std::count_if(entries.begin(), entries.end(),
                              [&](const auto& e) { return e.status == c.said.toStdString(); }),
                1)
                << c.said.toStdString();
        } else {
            EXPECT_EQ(r.Error(), c.said) << c.kind << " " << c.body;
        }
    }
    auto& core = host->Core();
    EXPECT_TRUE(core.trailingGuard.engaged);
    // Equity less distance, 121000 - 1952.55. The later request for 500 would have put it at
    // 120500.
    EXPECT_DOUBLE_EQ(core.trailingGuard.Level(), 119047.45);
    EXPECT_DOUBLE_EQ(core.trailingGuard.distance, 1952.55) << "the refusals left no trace";
    EXPECT_TRUE(core.dailyLossGuard.state.flatUntilReset);
    // "17:00" in the request becomes 1020 minutes since midnight in the guard.
    EXPECT_EQ(core.dailyLossGuard.state.resetMinute, 17 * 60);
    EXPECT_FALSE(core.closeAfterGuard.engaged);

    // Disengaging a guard that is not locked takes one request and no code. The answer carries the
    // guard as it now stands.
    const QJsonObject stop =
        Post("/api/guards/trailing-stop", R"({"engage":false})", s).json.value("guard").toObject();
    EXPECT_FALSE(stop.value("engaged").toBool());
    EXPECT_FALSE(core.trailingGuard.engaged);

    // Without a link, the first refusal of all.
    core.Disconnect();
    // The stop was disengaged above and 10 is a valid amount, so the link is the only ground left
    // for a refusal.
    const Response r =
        Post("/api/guards/trailing-stop", R"({"engage":true,"amount":10,"unit":"currency"})", s);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.Error(), "You are not connected to TWS");
}

// Lifting a lock takes two requests: the first, without a code, is answered with one, and the
// second has to bring it back. The guard must stay as it is until that second request succeeds.
TEST_F(DashboardTest, ALockedDailyLossLimitIsLiftedOnlyWithItsCode) {
    const Signed s = SignIn();
    ASSERT_EQ(Post("/api/guards/daily-loss",
                   R"({"engage":true,"amount":1000,"unit":"currency","flatUntilReset":true})", s)
                  .status,
              200);
    // A reference to the supervisor's own guard, so each check below sees its state at that
    // moment.
    auto& guard = host->Core().dailyLossGuard;
    guard.state.locked = true; // as a hit leaves it
    const Response first = Post("/api/guards/daily-loss", R"({"engage":false})", s);
    ASSERT_EQ(first.status, 200);
    const QString code = first.json.value("code").toString();
    ASSERT_EQ(code.size(), 6);
    EXPECT_TRUE(guard.state.engaged) << "asking for the code lifts nothing";
    // A wrong code that cannot be right by chance: 000000, or 000001 should the real one be
    // 000000.
    const QString wrong = code == "000000" ? "000001" : "000000";
    const Response bad = Post("/api/guards/daily-loss",
                              ("{\"engage\":false,\"code\":\"" + wrong + "\"}").toUtf8(), s);
    EXPECT_EQ(bad.status, 409);
    EXPECT_TRUE(guard.state.engaged && guard.state.locked);
    // The wrong try ended that code; a new one does it.
    EXPECT_EQ(
        Post("/api/guards/daily-loss", ("{\"engage\":false,\"code\":\"" + code + "\"}").toUtf8(), s)
            .status,
        409);
    // The refused try used up the first code, so the guard is asked for another before the lift
    // that must work.
    const QString next =
        Post("/api/guards/daily-loss", R"({"engage":false})", s).json.value("code").toString();
    const Response done = Post("/api/guards/daily-loss",
                               ("{\"engage\":false,\"code\":\"" + next + "\"}").toUtf8(), s);
    EXPECT_EQ(done.status, 200);
    EXPECT_FALSE(guard.state.engaged);
    // The lock has to go along with the engagement, since either one left behind would leave the
    // guard half lifted.
    EXPECT_FALSE(guard.state.locked);
}

// Nothing may reach TWS for a wrong code, an expired one or one used before, so the orders the
// simulator received are checked as well as the answers.
TEST_F(DashboardTest, CloseAllWithItsCodeSendsTheClosingOrdersOnceAndOnlyThen) {
    const Signed s = SignIn();
    // Asks for a fresh code with an empty object. It uses EXPECT and not ASSERT because
    // googletest's fatal assertions return without a value, which a lambda that returns a string
    // does not allow.
    const auto code = [&] {
        const Response r = Post("/api/close-all", "{}", s);
        EXPECT_EQ(r.status, 200) << r.body.constData();
        return r.json.value("code").toString();
    };
    const auto send = [&](const QString& c) {
        return Post("/api/close-all", ("{\"code\":\"" + c + "\"}").toUtf8(), s);
    };
    QString c = code();
    EXPECT_EQ(send(c == "000000" ? "000001" : "000000").status, 409);
    c = code();
    // 61 seconds on the test's clock are longer than a code lasts. The refusal below uses the same
    // words for a wrong code and a late one, so it does not tell which it was.
    clock.Advance(61s);
    const Response late = send(c);
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(late.Error(), "Wrong or expired code: nothing was done");
    // Nothing reached TWS.
    QCoreApplication::processEvents();
    // Looked at once the waiting events have been handled, as an order still on its way would not
    // be in this list yet.
    EXPECT_TRUE(sim.receivedOf<Placed>().empty());

    c = code();
    const Response done = send(c);
    ASSERT_EQ(done.status, 200) << done.body.constData();
    EXPECT_EQ(done.json.value("done").toString(), "1 closing order sent");
    // The answer may come before the simulator has read the order, so the test waits for it to
    // arrive.
    ASSERT_TRUE(RunUntil([&] { return sim.receivedOf<Placed>().size() == 1; }));
    const Placed order = sim.receivedOf<Placed>()[0];
    // The account is long 100 AAPL, so closing means selling all 100.
    EXPECT_EQ(order.order.action, "SELL");
    EXPECT_DOUBLE_EQ(order.order.totalQuantity, 100);
    EXPECT_EQ(
        Count("Close All Positions ()", "1 closing order sent from the dashboard at 127.0.0.1"), 1);
    EXPECT_EQ(send(c).status, 409) << "a code is used once";
    // The repeated code sent no second order, which would have turned the flat account short.
    EXPECT_EQ(sim.receivedOf<Placed>().size(), 1u);

    // The closing order is pending: cancel-all asks for its own code.
    const Response none = Post("/api/cancel-all", "{}", s);
    EXPECT_EQ(none.status, 200) << "the closing order is pending: " << none.body.constData();
}

// These requests are wrong in form and stop at 400, before a guard is asked. A well-formed request
// with a value the guard will not take, such as an amount of -5, is a 409 instead.
TEST_F(DashboardTest, BadInputIs400AndChangesNothing) {
    const Signed s = SignIn();
    // Taken before the bad requests and compared after them, so a change to a guard made by any of
    // them shows.
    const QJsonValue before = Guards(Get("/api/state", s));
    // 17 KiB of padding is enough to pass the 16 KiB limit whatever else the body holds.
    const QByteArray big = "{\"engage\":false,\"pad\":\"" + QByteArray(17 * 1024, 'x') + "\"}";
    // Broken JSON, an array for an object, values of the wrong type, an unknown unit, none at all,
    // an unknown key, null, impossible times, unknown guards, an empty body and a key given twice.
    // Types are not converted: "1000" is no number, 155500 no time and 123456 no code. For
    // close-all an empty body is refused too, where "{}" would ask for a code.
    const std::pair<const char*, QByteArray> cases[] = {
        {"/api/guards/trailing-stop", "{\"engage\":true,"},
        {"/api/guards/trailing-stop", "[true]"},
        {"/api/guards/trailing-stop", R"({"engage":"yes","amount":10,"unit":"currency"})"},
        {"/api/guards/trailing-stop", R"({"engage":true,"amount":"1000","unit":"currency"})"},
        {"/api/guards/trailing-stop", R"({"engage":true,"amount":1000,"unit":"euros"})"},
        {"/api/guards/trailing-stop", R"({"engage":true,"amount":1000})"},
        {"/api/guards/trailing-stop", R"({"engage":true,"amount":1000,"unit":"currency","x":1})"},
        {"/api/guards/profit-target", R"({"engage":true,"amount":null,"unit":"currency"})"},
        {"/api/guards/close-after", R"({"engage":true,"time":"25:00:00"})"},
        {"/api/guards/close-after", R"({"engage":true,"time":"3pm"})"},
        {"/api/guards/close-after", R"({"engage":true,"time":155500})"},
        {"/api/guards/daily-loss",
         R"({"engage":true,"amount":10,"unit":"currency","reset":"7pm"})"},
        {"/api/guards/daily-loss",
         R"({"engage":true,"amount":10,"unit":"currency","flatUntilReset":"true"})"},
        {"/api/guards/stop-loss", R"({"engage":false})"},
        {"/api/guards/", R"({"engage":false})"},
        {"/api/close-all", R"({"code":123456})"},
        {"/api/close-all", R"({"confirm":true})"},
        {"/api/close-all", ""},
        {"/api/guards/trailing-stop",
         R"({"engage":true,"amount":1000,"unit":"currency","engage":false})"},
    };
    for (const auto& [path, body] : cases) {
        const Response r = Post(QString::fromLatin1(path), body, s);
        EXPECT_EQ(r.status, 400) << path << " " << body.left(80).constData();
        EXPECT_FALSE(r.Error().isEmpty()) << path;
    }
    // A body over 16 KiB is the listener's to refuse, by its Content-Length, before it is read.
    const Response tooBig = Post("/api/guards/trailing-stop", big, s);
    EXPECT_EQ(tooBig.status, 413);
    EXPECT_FALSE(tooBig.body.isEmpty());
    // 0 and 1001 lie just outside the range, and "ten" is not a number. None is quietly replaced
    // by a default.
    for (const char* query : {"?limit=0", "?limit=1001", "?limit=ten"})
        EXPECT_EQ(Get(QStringLiteral("/api/journal") + query, s).status, 400) << query;
    EXPECT_EQ(Guards(Get("/api/state", s)), before);
    EXPECT_TRUE(sim.receivedOf<Placed>().empty());
}

TEST_F(DashboardTest, EveryResponseCarriesTheSecurityHeaders) {
    const Signed s = SignIn();
    // The last field says whether the answer must forbid caching. It holds for the API and the
    // health check, errors included, and not for the page and its files.
    const std::tuple<const char*, const char*, bool> calls[] = {
        {"GET", "/", false},
        {"GET", "/app.js", false}, // not there in a test build: 404, with the headers
        {"GET", "/healthz", true},
        {"GET", "/api/state", true},
        {"GET", "/api/nothing", true},
        {"POST", "/api/guards/nothing", true},
        {"DELETE", "/api/state", true},
    };
    for (const auto& [method, path, api] : calls) {
        const Response r =
            Call(method, path, "{}", {{"Cookie", s.cookie}, {"X-Tervalo-CSRF", s.csrf}});
        const QByteArray where = QByteArray(method) + " " + path;
        // The policy is compared as one text, so a source added to any directive, or a directive
        // left out, fails here.
        EXPECT_EQ(r.Header("content-security-policy"),
                  "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src "
                  "'self'; script-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
                  "form-action 'self'")
            << where.constData();
        EXPECT_EQ(r.Header("x-frame-options"), "DENY") << where.constData();
        EXPECT_EQ(r.Header("x-content-type-options"), "nosniff") << where.constData();
        EXPECT_EQ(r.Header("referrer-policy"), "no-referrer") << where.constData();
        // Compares two truths, so it works both ways: an API answer without no-store fails, and so
        // does a page file that carries it.
        EXPECT_EQ(r.Header("cache-control") == "no-store", api) << where.constData();
    }
    const Response page = Call("GET", "/");
    EXPECT_TRUE(page.Header("content-type").startsWith("text/html"));
    EXPECT_TRUE(page.body.contains("<html")) << "the page from the resources";
}

// Refusals to listen, journalled at once with the reason, before any front is started.
TEST_F(DashboardTest, AnAddressOtherThanLoopbackNeedsACertificateAndKey) {
    struct Case {
        dashboard::ServerSettings settings;
        std::string said;
    };
    // Certificate and key are empty unless given, so each case below names only what it is about.
    const auto at = [](std::string host, unsigned p, std::string cert = {}, std::string key = {}) {
        dashboard::ServerSettings s;
        s.host = std::move(host);
        s.port = p;
        s.certificate = std::move(cert);
        s.privateKey = std::move(key);
        return s;
    };
    // A certificate without its key is no better than none, as the second case shows. A host name
    // is refused and not looked up. Loopback needs no certificate, but one that is set must be
    // readable. Port 0 lets the system choose, so only the last case, on the port the fixture's
    // server holds, is about the port.
    const Case cases[] = {
        {at("0.0.0.0", 0),
         "Not listening on 0.0.0.0: an address other than loopback needs Dashboard/certificate "
         "and Dashboard/privateKey"},
        {at("192.0.2.1", 0, "/nonexistent.pem"),
         "Not listening on 192.0.2.1: an address other than loopback needs "
         "Dashboard/certificate and Dashboard/privateKey"},
        {at("dashboard.invalid", 0),
         "Not listening on dashboard.invalid: Dashboard/host must be an IP address"},
        {at("127.0.0.1", 0, "/nonexistent.pem", "/k"),
         "Not listening on 127.0.0.1: cannot read the certificate /nonexistent.pem"},
        {at("127.0.0.1", port), // taken by the host's own
         "Not listening on 127.0.0.1: port " + std::to_string(port) +
             " cannot be opened (in use by another program?)"},
    };
    dashboard::FrontOptions options;
    options.inProcess = true;
    for (const Case& c : cases) {
        // Built on the API of the running host, so that its refusals land in the journal this test
        // counts in. Each case has its own words, so one case cannot be counted for another.
        dashboard::FrontProcess front(*host->DashboardApi(), c.settings, options);
        EXPECT_FALSE(front.Listen()) << c.said;
        EXPECT_EQ(Count("Dashboard", c.said), 1) << c.said;
    }
}

// The tests further down run as well: googletest registers them during static initialization,
// before main is entered.
int main(int argc, char** argv) {
    // Qt's event loop, sockets and timers need an application object, so it is made before any
    // test runs and outlives them all.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The money's currency: the account's base one at the top and in each level's words, and each
// position's own with what values it; nothing to warn of on a plain account.
TEST_F(DashboardTest, TheStateNamesTheBaseCurrencyAndEachPositionsOwn) {
    const Signed s = SignIn();
    ASSERT_EQ(
        Post("/api/guards/trailing-stop", R"({"engage":true,"amount":1000,"unit":"currency"})", s)
            .status,
        200);
    const QJsonObject o = Get("/api/state", s).json;
    EXPECT_EQ(o.value("currency").toString(), "USD");
    const QJsonArray positions = o.value("positions").toArray();
    ASSERT_EQ(positions.size(), 1);
    EXPECT_EQ(positions[0].toObject().value("currency").toString(), "USD");
    EXPECT_EQ(positions[0].toObject().value("valuedBy").toString(), "ticks");
    // Asserted to be an array first, because toArray() on an absent key gives an empty one and the
    // next check would pass for nothing.
    ASSERT_TRUE(o.value("missingRates").isArray());
    EXPECT_TRUE(o.value("missingRates").toArray().isEmpty());
    // isNull() is true for a JSON null only and not for an absent key, so the state must name the
    // field even when there is nothing to warn of.
    EXPECT_TRUE(o.value("accountMismatch").isNull())
        << o.value("accountMismatch").toString().toStdString();
    EXPECT_TRUE(o.value("equityDiscrepancy").isNull());
    QString stop;
    for (const QJsonValue& g : o.value("guards").toArray())
        if (g.toObject().value("kind").toString() == "trailing-stop")
            stop = g.toObject().value("distanceText").toString();
    // 121000 - 1000 = 120000, and 1000 of 121000 is 0.83 %, shown with one decimal as 0.8.
    EXPECT_EQ(stop, QStringLiteral("Stop 120000.00 USD — 1000.00 USD (0.8 %) away"));
}

// The next two wait on the supervisor: it says which account TWS serves and which rates it
// lacks.

// TWS logs in to another account while the link is down: the state says so, in the
// supervisor's words, until it is the guarded account again.
TEST_F(DashboardTest, AnotherAccountServedAfterAReconnectIsSaidInTheState) {
    const Signed s = SignIn();
    ASSERT_EQ(
        Post("/api/guards/trailing-stop", R"({"engage":true,"amount":1000,"unit":"currency"})", s)
            .status,
        200);
    supervisor::Supervisor& core = host->Core();
    // The simulator only serves the new account to a new connection, so the old one is dropped.
    // The drop has to be seen by the supervisor before Connect() is called, or the call would meet
    // a link that still counts as up.
    sim.setSingleAccount("DU7654321");
    sim.dropConnections();
    ASSERT_TRUE(RunUntil([&] { return !core.Link().twsConnected; }));
    core.Connect();
    ASSERT_TRUE(RunUntil([&] { return core.AccountMismatch().has_value(); }, 20000));
    const QJsonObject o = Fresh("/api/state", s).json;
    // Both accounts are named here, as the state is read within a session. The health check below
    // needs none and so names neither.
    EXPECT_EQ(o.value("accountMismatch").toString(),
              "TWS now serves DU7654321; the guards were armed on DU1234567");
    // Not ready for a probe either, and it says why without naming either account.
    const Response health = Fresh("/healthz");
    EXPECT_EQ(health.status, 503);
    EXPECT_EQ(health.json.value("reason").toString(),
              "TWS serves another account than the guards were armed on");

    sim.setSingleAccount(kAccount);
    sim.dropConnections();
    ASSERT_TRUE(RunUntil([&] { return !core.Link().twsConnected; }));
    core.Connect();
    // Waits for the link as well as for the mismatch to go, so that the state below is read from a
    // connection that is up again.
    ASSERT_TRUE(RunUntil([&] { return core.Link().twsConnected && !core.AccountMismatch(); }));
    EXPECT_TRUE(Fresh("/api/state", s).json.value("accountMismatch").isNull());
    // An account that matches is not yet one that is ready, and the health check gives 200 only
    // when it is.
    ASSERT_TRUE(RunUntil([&] { return core.AccountReady(); }));
    EXPECT_EQ(Fresh("/healthz").status, 200);
}

// A Japanese stock in an account without yen: TWS gives no rate for JPY, and the state lists
// it.
TEST_F(DashboardTest, ACurrencyWithoutItsRateIsListedInTheState) {
    // A row in a currency whose rate TWS has not sent yet.
    tws::in::PortfolioValue row;
    row.contract.conId = 13905;
    // A symbol made of digits is still text, and the search below compares it as text.
    row.contract.symbol = "7203";
    row.contract.secType = "STK";
    row.contract.currency = "JPY";
    row.position = 100;
    row.marketPrice = 3000;
    // 100 shares at 3000 are 300000, in yen and not in the account's dollars, so the row agrees
    // with itself and lacks nothing but the rate.
    row.marketValue = 300000;
    row.averageCost = 2900;
    row.accountName = kAccount;
    // Sent to the supervisor as a bare message, past the simulator's own positions, so no rate for
    // JPY comes with it.
    sim.sendRaw(tws::encode(row));
    supervisor::Supervisor& core = host->Core();
    ASSERT_TRUE(RunUntil([&] { return core.Link().positions.size() == 2; }));
    // A wait of its own, as the position being there does not mean that the rate has been found
    // lacking yet.
    ASSERT_TRUE(RunUntil([&] { return !core.MissingRates().empty(); }, 20000));
    const Signed s = SignIn();
    const QJsonObject o = Fresh("/api/state", s).json;
    // The whole list is compared, so USD, the base currency, must not be in it.
    EXPECT_EQ(o.value("missingRates").toArray(), QJsonArray({"JPY"}));
    for (const QJsonValue& p : o.value("positions").toArray())
        if (p.toObject().value("symbol").toString() == "7203") {
            EXPECT_EQ(p.toObject().value("currency").toString(), "JPY");
        }
}

// Served again (a new password, say), the new front follows the account: the old one, going
// after it has started, takes nothing of it with it.
TEST_F(DashboardTest, ServedAgainTheDashboardStillFollowsTheAccount) {
    host->StopDashboard();
    ASSERT_TRUE(host->ServeDashboard());
    // The new server may have been given another port, and the fixture's calls go to the one kept
    // in this variable.
    port = host->Dashboard()->Port();
    const Signed s = SignIn();
    // The price moves only after the restart, so the new front cannot pass with a figure it was
    // handed when it started.
    sim.setPrice(kAapl, 211);
    // 100000 in cash and 100 shares at 211 make 121100. All the figures are whole numbers, which a
    // double holds exactly, so == is enough here.
    ASSERT_TRUE(RunUntil([&] { return host->Core().Link().equity == 121100; }));
    EXPECT_DOUBLE_EQ(Fresh("/api/state", s).json.value("equity").toDouble(), 121100);
}
