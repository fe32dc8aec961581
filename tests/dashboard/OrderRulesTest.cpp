// The guards without a level through the dashboard: the two caps, the trades per day limit, the
// cooldown, the trading hours and the blackouts engaged with their own fields and read back, their
// bad bodies and the guards' refusals leaving them as they were, and disengaging them: a lock
// behind its code, a cooldown not at all while it holds.

#include "tests/dashboard/DashboardFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>

using namespace test;

namespace {

// Finds a guard by its kind, not by its place in the list. A kind that is not there gives an empty
// object, whose fields read as undefined or false, so the comparisons made on it fail instead of
// crashing.
QJsonObject GuardIn(const Response& state, const QString& kind) {
    for (const QJsonValue& g : state.json.value(QStringLiteral("guards")).toArray())
        if (g.toObject().value(QStringLiteral("kind")).toString() == kind) return g.toObject();
    return {};
}

// Wrapping the text as the field "v" lets any JSON value be parsed, not only an object or an
// array: "5" becomes {"v":5} and comes back as 5. Malformed text comes back as an undefined value,
// so a caller has to check that it got something.
QJsonValue JsonOf(const char* text) {
    const QByteArray wrapped = QByteArray("{\"v\":") + text + "}";
    return QJsonDocument::fromJson(wrapped).object().value(QStringLiteral("v"));
}

// Everything a body of these guards can set, to tell that nothing changed.
struct Held {
    std::vector<broker::PositionCap> caps;
    bool reduceToCap;
    double quantity, value;
    // The reset is held in minutes after midnight: "17:30" is 17 * 60 + 30 = 1050.
    int limit, resetMinute;
    int losingTrips;
    double loss;
    int lossMinutes, coolMinutes;
    // Indexed by weekday from Sunday as 0, so Monday is 1 and Saturday is 6; the start and end of
    // a day are minutes after midnight.
    rules::TradingWeek week;
    bool closeAtEnd;
    int minutesBefore, minutesAfter;
    bool closeAtStart;
    std::string eventsFile, url;
    // In the order HeldBy fills them: position cap, order size cap, trades per day, cooldown,
    // trading hours, blackouts.
    bool engaged[6];
    // Compares member by member, the engaged array included. A setting that is not a member here
    // is not compared, so a new one has to be added both here and in HeldBy.
    bool operator==(const Held&) const = default;
};

// Copies the values out of the guards, so what it returns stays as it was while the guards change.
// The list is matched to Held's members by position alone: neighbours of one type, such as
// quantity and value or minutesBefore and minutesAfter, would change places without a compile
// error, so the two orders have to stay the same.
Held HeldBy(supervisor::Supervisor& core) {
    return {core.positionCapGuard.caps,
            core.positionCapGuard.reduceToCap,
            core.orderSizeGuard.quantity,
            core.orderSizeGuard.value,
            core.tradesPerDayGuard.limit,
            core.tradesPerDayGuard.resetMinute,
            core.cooldownGuard.losingTrips,
            core.cooldownGuard.loss,
            core.cooldownGuard.lossMinutes,
            core.cooldownGuard.coolMinutes,
            core.tradingHoursGuard.week,
            core.tradingHoursGuard.closeAtEnd,
            core.blackoutGuard.minutesBefore,
            core.blackoutGuard.minutesAfter,
            core.blackoutGuard.closeAtStart,
            core.blackoutGuard.eventsFile,
            core.blackoutGuard.url,
            {core.positionCapGuard.engaged, core.orderSizeGuard.engaged,
             core.tradesPerDayGuard.engaged, core.cooldownGuard.engaged,
             core.tradingHoursGuard.engaged, core.blackoutGuard.engaged}};
}

} // namespace

// Each guard is engaged through the API, then checked in three places: the answer to the POST, the
// guard's entry in /api/state, and for some the fields in the core itself. After that all are
// disengaged, and two are engaged again with an option left out to see which values outlast a
// disengaging.
TEST_F(DashboardTest, TheGuardsWithoutALevelEngageWithTheirFieldsAndShowThemBack) {
    const Signed s = SignIn();
    // A reference to the running host's own core, so the test reads and sets the same guards that
    // the requests act on.
    auto& core = host->Core();
    // An event far ahead: engaged, outside any blackout.
    QTemporaryDir dir;
    const std::string events = dir.filePath(QStringLiteral("events.txt")).toStdString();
    // The unnamed stream is closed at the end of this statement, so the event is in the file
    // before the blackout guard is engaged. The directory removes itself with dir, which therefore
    // has to live as long as the test.
    std::ofstream(events) << "2040-01-06 08:30 America/New_York Nonfarm payrolls\n";
    // As the window or the settings file chose it: the dashboard cannot.
    core.blackoutGuard.eventsFile = events;
    // Names neither eventsFile nor url, which a client may not set. It is a named string, as is
    // blackoutShown, because the cases below keep bare pointers into both.
    const std::string blackoutBody =
        R"({"engage":true,"minutesBefore":2,"minutesAfter":30,"closeAtStart":true})";
    // Put together at run time because it holds the temporary path. "blackout" is null since the
    // one event is in 2040, far beyond the 2 minutes before and 30 after that the body asks for.
    const std::string blackoutShown = R"({"minutesBefore":2,"minutesAfter":30,"closeAtStart":true,
        "eventsFile":")" + events + R"(","url":"","blackout":null})";
    struct Case {
        const char* kind;
        const char* body;
        const char* shown; // the guard's fields in /api/state, as JSON
    };
    // "shown" lists the fields that are compared, not everything the guard reports: the cooldown's
    // has no distanceText, for one. All six guards stay engaged together until the second loop, so
    // engaging one must not be refused on account of another.
    const Case cases[] = {
        // "ANY" is the "any" row; a fractional cap is a cap.
        {"position-cap",
         R"({"engage":true,"caps":[{"symbol":"AAPL","limit":400},{"symbol":"BRK.B","limit":0.5},
             {"symbol":"ANY","limit":1000}],"reduceToCap":true})",
         R"({"caps":[{"symbol":"AAPL","limit":400},{"symbol":"BRK.B","limit":0.5},
             {"symbol":"any","limit":1000}],"reduceToCap":true,
             "distanceText":"Position cap: AAPL 400, BRK.B 0.5, any 1000"})"},
        {"order-size-cap", R"({"engage":true,"quantity":500,"value":0})",
         R"({"quantity":500,"value":0,"distanceText":"Order size cap: at most 500"})"},
        {"trades-per-day", R"({"engage":true,"limit":12,"reset":"17:30"})",
         R"({"limit":12,"reset":"17:30","locked":false,
             "distanceText":"Trades per day: 0 of 12 trades today"})"},
        {"cooldown",
         R"({"engage":true,"losingTrips":0,"loss":750.5,"lossMinutes":45,"coolMinutes":90})",
         R"({"losingTrips":0,"loss":750.5,"lossMinutes":45,"coolMinutes":90,"locked":false})"},
        // The days left out do not trade.
        {"trading-hours",
         R"({"engage":true,"hours":{"Mon":"08:00-12:00","Wed":"13:15-22:00","Sun":"00:00-23:59"},
             "closeAtEnd":true})",
         R"({"hours":{"Mon":"08:00-12:00","Wed":"13:15-22:00","Sun":"00:00-23:59"},
             "closeAtEnd":true})"},
        {"blackouts", blackoutBody.c_str(), blackoutShown.c_str()},
    };
    for (const Case& c : cases) {
        const QString path = QStringLiteral("/api/guards/") + c.kind;
        const Response r = Post(path, c.body, s);
        ASSERT_EQ(r.status, 200) << c.kind << " " << r.body.constData();
        // GuardOfKind gives a pointer that is followed unchecked. The 200 asserted just before
        // shows that the server knows the kind.
        rules::Guard& guard = *core.GuardOfKind(c.kind);
        EXPECT_TRUE(guard.IsEngaged()) << c.kind;
        // Exactly one row: engaging must be journaled under the guard's own name, and not twice.
        EXPECT_EQ(Count(guard.Name(),
                        std::string(guard.Title()) + " engaged from the dashboard at 127.0.0.1"),
                  1)
            << c.kind;
        // The answer to the POST carries the guard too, and it has to agree with a separate read
        // of the state.
        const QJsonObject answered = r.json.value("guard").toObject();
        const QJsonObject state = GuardIn(Get("/api/state", s), c.kind);
        EXPECT_TRUE(state.value("engaged").toBool()) << c.kind;
        const QJsonObject shown = JsonOf(c.shown).toObject();
        // A mistake in the expected text would parse to an empty object, and the loop below would
        // then compare nothing and pass.
        ASSERT_FALSE(shown.isEmpty()) << c.shown;
        // Goes by the expected keys, so further fields in the state or the answer do no harm,
        // while a missing one reads as undefined and fails.
        for (auto it = shown.begin(); it != shown.end(); ++it) {
            EXPECT_EQ(state.value(it.key()), it.value()) << c.kind << " " << it.key().toStdString();
            EXPECT_EQ(answered.value(it.key()), it.value())
                << c.kind << " answered " << it.key().toStdString();
        }
    }
    // The caps keep the order of the body, and "ANY" has become "any" in the guard itself, not
    // only in what is shown.
    EXPECT_EQ(core.positionCapGuard.caps,
              (std::vector<broker::PositionCap>{{"AAPL", 400}, {"BRK.B", 0.5}, {"any", 1000}}));
    EXPECT_EQ(core.tradesPerDayGuard.resetMinute, 17 * 60 + 30);
    EXPECT_EQ(core.cooldownGuard.lossMinutes, 45);
    const rules::TradingWeek& week = core.tradingHoursGuard.week;
    // "08:00-12:00" on Monday is held as minutes 480 to 720.
    EXPECT_TRUE(week[1].open && week[1].start == 8 * 60 && week[1].end == 12 * 60);
    // Sunday ends at 23 * 60 + 59 = 1439, the last minute that "HH:MM" can name; "24:00" is
    // refused as a bad body in the next test.
    EXPECT_TRUE(week[0].open && week[0].end == 23 * 60 + 59);
    // Tuesday, Thursday, Friday and Saturday, the days the body left out. Wednesday is open and
    // was compared through the state above.
    EXPECT_FALSE(week[2].open || week[4].open || week[5].open || week[6].open);
    // Engaging with a body that names no file has left the file set above in place.
    EXPECT_EQ(core.blackoutGuard.eventsFile, events);

    // Disengaged as the others: no lock, no code.
    for (const Case& c : cases) {
        const Response r = Post(QStringLiteral("/api/guards/") + c.kind, R"({"engage":false})", s);
        EXPECT_EQ(r.status, 200) << c.kind << " " << r.body.constData();
        rules::Guard& guard = *core.GuardOfKind(c.kind);
        EXPECT_FALSE(guard.IsEngaged()) << c.kind;
        EXPECT_EQ(Count(guard.Name(),
                        std::string(guard.Title()) + " disengaged from the dashboard at 127.0.0.1"),
                  1)
            << c.kind;
    }

    // An option left out keeps what the guard has; the fields it needs do not.
    ASSERT_EQ(
        Post("/api/guards/position-cap", R"({"engage":true,"caps":[{"symbol":"ES","limit":2}]})", s)
            .status,
        200);
    // The first body set reduceToCap to true. This one leaves it out, and the value has outlasted
    // the disengaging in between.
    EXPECT_TRUE(core.positionCapGuard.reduceToCap);
    ASSERT_EQ(Post("/api/guards/trades-per-day", R"({"engage":true,"limit":3})", s).status, 200);
    // The limit is given anew as 3, but the reset is left out and stays at 1050, the "17:30" of
    // the first body.
    EXPECT_EQ(core.tradesPerDayGuard.resetMinute, 17 * 60 + 30);
}

// A 400 is for a body that cannot be taken as it is written: a field missing, unknown, of the
// wrong type or outside the range the reader checks. No case engages anything, so one comparison
// after the loop covers them all, and a value taken from any of the bodies would show there.
TEST_F(DashboardTest, BadBodiesForTheGuardsWithoutALevelAre400AndChangeNothing) {
    const Signed s = SignIn();
    auto& core = host->Core();
    // Two pictures are taken before the loop: the guards as a client sees them, and their fields
    // as the core holds them. The second also covers a field that the state does not show.
    const QJsonValue before = Get("/api/state", s).json.value("guards");
    const Held held = HeldBy(core);
    // One message serves for every fault in the list itself, from a missing list to a symbol given
    // twice. A stray field inside an entry gets its own message.
    const QString caps = R"("caps" must be a list of {"symbol": text, "limit": number}: each )"
                         R"(symbol once, of letters, digits, blanks and ".-/", each limit above )"
                         R"(0 and at most 1000000000)";
    const QString hours =
        R"("hours" must be an object of the open days, as {"Mon": "09:30-16:00"})";
    const auto unknown = [](const char* name) {
        return QStringLiteral("Unknown field \"%1\"").arg(name);
    };
    const auto whole = [](const char* name) {
        return QStringLiteral("\"%1\" must be a whole number").arg(name);
    };
    const auto flag = [](const char* name) {
        return QStringLiteral("\"%1\" must be true or false").arg(name);
    };
    // The kind, the body and the whole error text. The text also pins which fault is named when a
    // body has several: {"engage":"true","losingTrips":3} lacks most of its fields, yet "engage"
    // is what it hears of, and empty caps with an "amount" hear of the unknown field. Limits are
    // tried from just outside where that is cheap, as 1441 minutes where 1440 is the most. For
    // coolMinutes only a missing or non-numeric value belongs here, because its range is the
    // guard's to refuse, with a 409.
    const std::tuple<const char*, const char*, QString> cases[] = {
        {"position-cap", R"({"engage":true})", caps},
        {"position-cap", R"({"engage":true,"caps":"AAPL:400"})", caps},
        {"position-cap", R"({"engage":true,"caps":[["AAPL",400]]})", caps},
        {"position-cap", R"({"engage":true,"caps":[{"symbol":"AAPL","limit":"400"}]})", caps},
        {"position-cap", R"({"engage":true,"caps":[{"symbol":"AAPL"}]})", caps},
        {"position-cap", R"({"engage":true,"caps":[{"symbol":"AAPL","limit":0}]})", caps},
        {"position-cap", R"({"engage":true,"caps":[{"symbol":"AAPL","limit":-5}]})", caps},
        {"position-cap", R"({"engage":true,"caps":[{"symbol":"AAPL","limit":2e9}]})", caps},
        {"position-cap", R"({"engage":true,"caps":[{"symbol":"","limit":5}]})", caps},
        {"position-cap", R"({"engage":true,"caps":[{"symbol":"AA:PL","limit":5}]})", caps},
        {"position-cap", R"({"engage":true,"caps":[{"symbol":"A|ES:2","limit":5}]})", caps},
        {"position-cap", R"({"engage":true,"caps":[{"symbol":"AAPL;","limit":5}]})", caps},
        // Each symbol once, whatever its letter case.
        {"position-cap",
         R"({"engage":true,"caps":[{"symbol":"aapl","limit":5},{"symbol":"AAPL","limit":6}]})",
         caps},
        {"position-cap", R"({"engage":true,"caps":[{"symbol":"AAPL","limit":5,"side":"long"}]})",
         R"(Unknown field "side" in "caps")"},
        // A key said twice is the front's to refuse, before the guard's side reads either.
        {"position-cap", R"({"engage":true,"caps":[{"symbol":"AAPL","symbol":"MSFT","limit":5}]})",
         R"(The body repeats the key "symbol")"},
        // Good values before a bad one: none of them is taken.
        {"position-cap",
         R"({"engage":true,"caps":[{"symbol":"AAPL","limit":5}],"reduceToCap":"yes"})",
         flag("reduceToCap")},
        {"position-cap", R"({"engage":true,"caps":[],"amount":5,"unit":"currency"})",
         unknown("amount")},
        {"order-size-cap", R"({"engage":true,"quantity":100})",
         R"("value" must be a number from 0 (none) to 1000000000000)"},
        {"order-size-cap", R"({"engage":true,"quantity":"100","value":0})",
         R"("quantity" must be a number from 0 (none) to 1000000000)"},
        {"order-size-cap", R"({"engage":true,"quantity":-1,"value":5000})",
         R"("quantity" must be a number from 0 (none) to 1000000000)"},
        {"order-size-cap", R"({"engage":true,"quantity":1e10,"value":5000})",
         R"("quantity" must be a number from 0 (none) to 1000000000)"},
        {"order-size-cap", R"({"engage":true,"quantity":0,"value":null})",
         R"("value" must be a number from 0 (none) to 1000000000000)"},
        {"order-size-cap", R"({"engage":true,"quantity":5,"value":5,"limit":3})", unknown("limit")},
        {"trades-per-day", R"({"engage":true})", whole("limit")},
        {"trades-per-day", R"({"engage":true,"limit":2.5})", whole("limit")},
        {"trades-per-day", R"({"engage":true,"limit":"10"})", whole("limit")},
        {"trades-per-day", R"({"engage":true,"limit":10,"reset":"5pm"})",
         R"("reset" must be a time of day as "HH:MM")"},
        {"trades-per-day", R"({"engage":true,"limit":10,"reset":"17:00:00"})",
         R"("reset" must be a time of day as "HH:MM")"},
        {"trades-per-day", R"({"engage":true,"limit":10,"resetDay":"Monday"})",
         unknown("resetDay")},
        {"cooldown", R"({"engage":true,"losingTrips":3,"loss":0,"lossMinutes":30})",
         whole("coolMinutes")},
        {"cooldown", R"({"engage":true,"losingTrips":-1,"loss":500,"lossMinutes":30,
                         "coolMinutes":30})",
         R"("losingTrips" must be a whole number from 0 to 1000)"},
        {"cooldown", R"({"engage":true,"losingTrips":1.5,"loss":0,"lossMinutes":30,
                         "coolMinutes":30})",
         R"("losingTrips" must be a whole number from 0 to 1000)"},
        {"cooldown", R"({"engage":true,"losingTrips":3,"loss":-100,"lossMinutes":30,
                         "coolMinutes":30})",
         R"("loss" must be a number from 0 (none) to 1000000000000)"},
        // Kept even with no loss counted, and read back at a restart.
        {"cooldown", R"({"engage":true,"losingTrips":3,"loss":0,"lossMinutes":0,
                         "coolMinutes":30})",
         R"("lossMinutes" must be a whole number from 1 to 1439)"},
        {"cooldown", R"({"engage":true,"losingTrips":3,"loss":0,"lossMinutes":30,
                         "coolMinutes":"30"})",
         whole("coolMinutes")},
        {"cooldown", R"({"engage":true,"losingTrips":3,"loss":0,"lossMinutes":30,
                         "coolMinutes":30,"streak":0})",
         unknown("streak")},
        {"trading-hours", R"({"engage":true})", hours},
        {"trading-hours", R"({"engage":true,"hours":"Mon 09:30-16:00"})", hours},
        {"trading-hours", R"({"engage":true,"hours":{"Monday":"09:30-16:00"}})",
         R"("hours" has no day "Monday": the days are "Mon" to "Sun")"},
        {"trading-hours", R"({"engage":true,"hours":{"mon":"09:30-16:00"}})",
         R"("hours" has no day "mon": the days are "Mon" to "Sun")"},
        {"trading-hours", R"({"engage":true,"hours":{"Mon":"9:30-16:00"}})",
         R"(The hours of "Mon" must be "HH:MM-HH:MM")"},
        {"trading-hours", R"({"engage":true,"hours":{"Tue":"09:30-24:00"}})",
         R"(The hours of "Tue" must be "HH:MM-HH:MM")"},
        {"trading-hours", R"({"engage":true,"hours":{"Tue":"09:30 16:00"}})",
         R"(The hours of "Tue" must be "HH:MM-HH:MM")"},
        {"trading-hours", R"({"engage":true,"hours":{"Fri":["09:30","16:00"]}})",
         R"(The hours of "Fri" must be "HH:MM-HH:MM")"},
        {"trading-hours", R"({"engage":true,"hours":{"Mon":"09:30-16:00"},"closeAtEnd":1})",
         flag("closeAtEnd")},
        {"trading-hours", R"({"engage":false,"code":7})", R"("code" must be a string)"},
        {"blackouts", R"({"engage":true})",
         R"("minutesBefore" must be a whole number from 0 to 1440)"},
        {"blackouts", R"({"engage":true,"minutesBefore":5,"minutesAfter":1441})",
         R"("minutesAfter" must be a whole number from 0 to 1440)"},
        {"blackouts", R"({"engage":true,"minutesBefore":5,"minutesAfter":5,"closeAtStart":"yes"})",
         flag("closeAtStart")},
        {"blackouts", R"({"engage":true,"minutesBefore":5,"minutesAfter":5,"eventsFile":7})",
         R"("eventsFile" must be a text of at most 2048 characters, without control )"
         R"(characters)"},
        {"blackouts",
         R"({"engage":true,"minutesBefore":5,"minutesAfter":5,"url":"https://a.example/
"})",
         R"("url" must be a text of at most 2048 characters, without control characters)"},
        {"blackouts", R"({"engage":true,"minutesBefore":5,"minutesAfter":5,"events":[]})",
         unknown("events")},
        // A client may not choose what the guard reads or fetches.
        {"blackouts",
         R"({"engage":true,"minutesBefore":5,"minutesAfter":5,"eventsFile":"/etc/passwd"})",
         R"("eventsFile" is chosen in the window or the settings file: the dashboard cannot )"
         R"(change it)"},
        {"blackouts",
         R"({"engage":true,"minutesBefore":5,"minutesAfter":5,"url":"http://127.0.0.1:7462/"})",
         R"("url" is chosen in the window or the settings file: the dashboard cannot change it)"},
        {"cooldown", R"({"engage":"true","losingTrips":3})", R"("engage" must be true or false)"},
        {"cooldown", R"({"engage":true,"losingTrips":3,"loss":0,"lossMinutes":30,
                         "coolMinutes":30,"code":"123456"})",
         R"("code" is only for disengaging)"},
        {"stop-loss", R"({"engage":true,"amount":5,"unit":"currency"})",
         R"(Unknown guard "stop-loss")"},
    };
    // The bodies go one after another to the same host with a valid session, so each refusal is
    // about the body. The checks do not stop the loop, and each names its kind and body when it
    // fails.
    for (const auto& [kind, body, said] : cases) {
        const Response r = Post(QStringLiteral("/api/guards/") + kind, body, s);
        EXPECT_EQ(r.status, 400) << kind << " " << body;
        EXPECT_EQ(r.Error(), said) << kind << " " << body;
    }
    // Compared once, after all the bodies: a guard left engaged or a value taken halfway by any of
    // them would still be there.
    EXPECT_EQ(Get("/api/state", s).json.value("guards"), before);
    EXPECT_TRUE(HeldBy(core) == held);
}

// These bodies are well formed, so they pass the reader and reach the guard, which refuses them
// itself: 409 and the guard's own sentence, where the test above expects 400. The values must stay
// untouched here too, though by then the whole body has been read.
TEST_F(DashboardTest, TheGuardsWithoutALevelRefuseInTheirOwnWordsAndStayAsTheyWere) {
    const Signed s = SignIn();
    auto& core = host->Core();
    const QJsonValue before = Get("/api/state", s).json.value("guards");
    const Held held = HeldBy(core);
    // The edges are tried from both sides: 0 and 100001 trades where 1 to 100000 are allowed, 0
    // and 1440 minutes where 1 to 1439 are. Hours that start and end at 10:00 are refused like
    // those that run backwards, so the start has to be strictly earlier. Monday's good hours
    // beside Tuesday's bad ones, and reduceToCap beside an empty list, must not be kept either.
    // Disengaging a guard that is not engaged is a refusal as well.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"position-cap", R"({"engage":true,"caps":[],"reduceToCap":true})",
         R"(Enter a symbol (or "any") and its cap.)"},
        {"order-size-cap", R"({"engage":true,"quantity":0,"value":0})",
         "Enter a largest quantity, a largest value, or both."},
        {"trades-per-day", R"({"engage":true,"limit":0,"reset":"17:00"})",
         "Enter how many trades a day, from 1 to 100000."},
        {"trades-per-day", R"({"engage":true,"limit":100001})",
         "Enter how many trades a day, from 1 to 100000."},
        // Far beyond any count: still the guard's words, never a wrapped number.
        {"trades-per-day", R"({"engage":true,"limit":1e15})",
         "Enter how many trades a day, from 1 to 100000."},
        {"trades-per-day", R"({"engage":true,"limit":-1e15})",
         "Enter how many trades a day, from 1 to 100000."},
        {"cooldown",
         R"({"engage":true,"losingTrips":0,"loss":0,"lossMinutes":30,"coolMinutes":30})",
         "Enter a number of losing round trips, a realized loss, or both."},
        {"cooldown",
         R"({"engage":true,"losingTrips":2,"loss":0,"lossMinutes":30,"coolMinutes":1440})",
         "Enter how long to cool down, from 1 to 1439 minutes."},
        {"cooldown", R"({"engage":true,"losingTrips":2,"loss":0,"lossMinutes":30,"coolMinutes":0})",
         "Enter how long to cool down, from 1 to 1439 minutes."},
        {"trading-hours", R"({"engage":true,"hours":{"Mon":"09:30-16:00","Tue":"16:00-09:30"}})",
         "The hours of each day must start before they end."},
        {"trading-hours", R"({"engage":true,"hours":{"Wed":"10:00-10:00"},"closeAtEnd":true})",
         "The hours of each day must start before they end."},
        {"blackouts", R"({"engage":true,"minutesBefore":5,"minutesAfter":5})",
         "Please give an events file, a calendar's URL, or both."},
        {"cooldown", R"({"engage":false})", "Cooldown is not engaged"},
        {"trading-hours", R"({"engage":false})", "Trading hours are not engaged"},
    };
    for (const auto& [kind, body, said] : cases) {
        const Response r = Post(QStringLiteral("/api/guards/") + kind, body, s);
        EXPECT_EQ(r.status, 409) << kind << " " << body;
        EXPECT_EQ(r.Error(), said) << kind << " " << body;
    }
    EXPECT_EQ(Get("/api/state", s).json.value("guards"), before);
    // Has to come before the part below, which engages the trades per day limit and so changes
    // what HeldBy returns.
    EXPECT_TRUE(HeldBy(core) == held);

    // Already engaged, the second body is refused whole.
    ASSERT_EQ(Post("/api/guards/trades-per-day", R"({"engage":true,"limit":5})", s).status, 200);
    // Valid in itself, with another limit, so that a value written before the refusal would show
    // as 50 instead of 5.
    const Response again = Post("/api/guards/trades-per-day", R"({"engage":true,"limit":50})", s);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.Error(), "Trades per day limit is already engaged: disengage it first");
    EXPECT_EQ(core.tradesPerDayGuard.limit, 5);

    // Without a link, the first refusal of all, and the values stay as they were.
    core.Disconnect();
    // The hours are good and this guard is not engaged, so the lost link is the only reason left
    // to refuse.
    const Response r =
        Post("/api/guards/trading-hours", R"({"engage":true,"hours":{"Sat":"10:00-11:00"}})", s);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.Error(), "You are not connected to TWS");
    // The week alone is compared, not all of Held: the trades per day limit has been engaged since
    // held was taken.
    EXPECT_TRUE(core.tradingHoursGuard.week == held.week);
    EXPECT_FALSE(core.tradingHoursGuard.engaged);
}

// The trades per day limit's lock is lifted with its code; the cooldown's not at all while it
// holds, code or not, and no code is issued for it.
TEST_F(DashboardTest, ATradesPerDayLockTakesItsCodeAndACooldownCannotBeShortened) {
    const Signed s = SignIn();
    auto& core = host->Core();
    // Both guards are engaged through the API first, with no lock yet; the locks are then set by
    // hand, without any trades being played through.
    ASSERT_EQ(Post("/api/guards/trades-per-day", R"({"engage":true,"limit":2,"reset":"17:00"})", s)
                  .status,
              200);
    ASSERT_EQ(Post("/api/guards/cooldown",
                   R"({"engage":true,"losingTrips":1,"loss":0,"lossMinutes":30,"coolMinutes":30})",
                   s)
                  .status,
              200);
    // As a hit leaves them.
    const std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
    core.tradesPerDayGuard.locked = true;
    core.cooldownGuard.locked = true;
    // In seconds on the test's clock: 30 * 60 = 1800 from now, matching the coolMinutes the guard
    // was engaged with.
    core.cooldownGuard.until = now + 30 * 60;
    // The rest of the test means nothing unless both guards hold their locks as the core itself
    // judges it, by more than the flags just set.
    ASSERT_TRUE(core.tradesPerDayGuard.HoldsLock() && core.cooldownGuard.HoldsLock());

    // The end of the lock is taken from the guard's own LockEndText, so the test does not depend
    // on how that time is written.
    const QString cooling =
        QString::fromStdString("The cooldown holds until " + core.cooldownGuard.LockEndText() +
                               ": it cannot be shortened, code or not.");
    // The same answer with and without a code: a well-formed code must not even change the
    // wording, let alone lift the cooldown.
    for (const QByteArray& body :
         {QByteArray(R"({"engage":false})"), QByteArray(R"({"engage":false,"code":"123456"})")}) {
        const Response r = Post("/api/guards/cooldown", body, s);
        EXPECT_EQ(r.status, 409) << body.constData();
        EXPECT_EQ(r.Error(), cooling) << body.constData();
        EXPECT_FALSE(r.json.contains("code")) << "no code is issued for a cooldown";
    }
    // After both refusals the state must still show the cooldown engaged and locked, with the same
    // end time in both of its texts.
    const QJsonObject cool = GuardIn(Fresh("/api/state", s), "cooldown");
    EXPECT_TRUE(cool.value("engaged").toBool());
    EXPECT_TRUE(cool.value("locked").toBool());
    EXPECT_EQ(cool.value("lockedText").toString(),
              QString::fromStdString("Locked until " + core.cooldownGuard.LockEndText()));
    EXPECT_EQ(cool.value("distanceText").toString(),
              QString::fromStdString("Cooldown: cooling down until " +
                                     core.cooldownGuard.LockEndText() + ", closing only"));
    EXPECT_TRUE(core.cooldownGuard.HoldsLock());

    // A code issued for the trades per day limit lifts its lock alone.
    const Response asked = Post("/api/guards/trades-per-day", R"({"engage":false})", s);
    ASSERT_EQ(asked.status, 200) << asked.body.constData();
    const QString code = asked.json.value("code").toString();
    // Asserted, because the requests below are built from this code and would say nothing with an
    // empty one.
    ASSERT_EQ(code.size(), 6);
    EXPECT_TRUE(core.tradesPerDayGuard.IsEngaged()) << "asking for the code lifts nothing";
    // The code goes in as a JSON string: a number there is a bad body.
    const QByteArray withCode = ("{\"engage\":false,\"code\":\"" + code + "\"}").toUtf8();
    // The code belongs to the other guard, so the cooldown refuses it like any other. The same
    // code works in the next request, which shows that the wrong use has not spent it.
    EXPECT_EQ(Post("/api/guards/cooldown", withCode, s).Error(), cooling);
    const Response done = Post("/api/guards/trades-per-day", withCode, s);
    EXPECT_EQ(done.status, 200) << done.body.constData();
    EXPECT_FALSE(core.tradesPerDayGuard.IsEngaged());
    // Lifting one lock leaves the other: each guard's lock stands on its own.
    EXPECT_TRUE(core.cooldownGuard.HoldsLock());

    // Once the cooldown has ended it goes as the others do.
    core.cooldownGuard.locked = false;
    // With the lock gone no code is asked for, and this first request disengages the guard at
    // once.
    const Response gone = Post("/api/guards/cooldown", R"({"engage":false})", s);
    EXPECT_EQ(gone.status, 200) << gone.body.constData();
    EXPECT_FALSE(core.cooldownGuard.IsEngaged());
}
