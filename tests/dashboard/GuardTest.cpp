// The guards through the dashboard beyond the first four's basics: the weekly loss limit, the
// drawdown floor and the profit target's and loss limits' options engaged and read back, their
// bad bodies, and a lock lifted only with a code issued for that guard, or not at all while
// it blocks.

#include "tests/dashboard/DashboardFixture.h"

#include <QJsonArray>

#include <chrono>

using namespace test;

namespace {

// Picks one guard out of a state answer by its "kind". When none matches it returns an empty
// object, whose fields read as undefined: toBool() then gives false and toString() an empty
// string, so a check that expects false or empty would also pass for a guard that isn't there.
QJsonObject GuardIn(const Response& state, const QString& kind) {
    for (const QJsonValue& g : state.json.value(QStringLiteral("guards")).toArray())
        if (g.toObject().value(QStringLiteral("kind")).toString() == kind) return g.toObject();
    return {};
}

// Body of the second disengage request, the one that brings the code back. The code goes in
// unescaped, so it must hold nothing that JSON would have to escape; the callers pass six digits.
QByteArray WithCode(const QString& code) {
    return ("{\"engage\":false,\"code\":\"" + code + "\"}").toUtf8();
}

} // namespace

// Engages four guards one after another in the same host, so each runs with the earlier ones still
// engaged. Every case is checked three ways: the journal's line, the guard's fields in the next
// state answer and, after the loop, the members of the core's own guards.
TEST_F(DashboardTest, TheNewGuardsAndOptionsEngageAndReadBackInTheState) {
    const Signed s = SignIn();
    struct Case {
        const char* kind;
        const char* body;
        const char* said;  // the journal's status
        QJsonObject shown; // fields of the guard in /api/state
    };
    // The levels all come from an equity of 121000. Weekly: 2 % is 2420, so 121000 - 2420 =
    // 118580. Floor: 121000 - 1000 would be 120000, but the lock level holds it at 119500, which
    // leaves a distance of 1500. Target: 121000 + 1000 = 122000. Daily: 121000 - 500 = 120500.
    const Case cases[] = {
        {"weekly-loss",
         R"({"engage":true,"amount":2,"unit":"percent","resetDay":"Friday","reset":"17:00",
             "flatUntilReset":true,"block":true})",
         "Weekly loss limit engaged at 118580.00 from the dashboard at 127.0.0.1",
         {{"amount", 2},
          {"unit", "percent"},
          {"level", 118580},
          {"distance", 2420},
          {"resetDay", "Friday"},
          {"reset", "17:00"},
          {"flatUntilReset", true},
          {"block", true},
          {"locked", false},
          {"lockedText", QJsonValue::Null}}},
        // A lock level below the floor a distance gives: the floor stops there.
        {"drawdown-floor",
         R"({"engage":true,"amount":1000,"unit":"currency","mode":"end-of-day",
             "lockLevel":119500,"reset":"16:30"})",
         "Drawdown floor engaged at 119500.00 from the dashboard at 127.0.0.1",
         {{"amount", 1000},
          {"unit", "currency"},
          {"mode", "end-of-day"},
          {"lockLevel", 119500},
          {"reset", "16:30"},
          {"high", 121000},
          {"level", 119500},
          {"distance", 1500},
          {"locked", false}}},
        {"profit-target",
         R"({"engage":true,"amount":1000,"unit":"currency","flatUntilReset":true,
             "reset":"17:00","block":true})",
         "Profit target engaged at 122000.00 from the dashboard at 127.0.0.1",
         {{"level", 122000},
          {"flatUntilReset", true},
          {"reset", "17:00"},
          {"block", true},
          {"locked", false}}},
        {"daily-loss",
         R"({"engage":true,"amount":500,"unit":"currency","block":true})",
         "Daily loss limit engaged at 120500.00 from the dashboard at 127.0.0.1",
         {{"level", 120500}, {"block", true}, {"flatUntilReset", false}, {"reset", "00:00"}}},
    };
    for (const Case& c : cases) {
        const Response r = Post(QStringLiteral("/api/guards/") + c.kind, c.body, s);
        ASSERT_EQ(r.status, 200) << c.kind << " " << r.body.constData();
        // The journal files a guard's entries under the guard's own name, so the count is taken
        // for that name. Exactly 1 also rules out a request that is journalled twice.
        EXPECT_EQ(Count(host->Core().GuardOfKind(c.kind)->Name(), c.said), 1) << c.said;
        // A plain Get follows the Post: the test expects a change made through the front to show
        // in the very next answer. Changes written straight into the core, further down, are read
        // with Fresh instead.
        const QJsonObject g = GuardIn(Get("/api/state", s), c.kind);
        EXPECT_TRUE(g.value("engaged").toBool()) << c.kind;
        // Only the listed fields are compared, so a case need not name everything the guard
        // reports. A missing field reads as undefined, which is not equal to null, so "lockedText"
        // must really be sent as null for the weekly limit to pass.
        for (auto it = c.shown.begin(); it != c.shown.end(); ++it)
            EXPECT_EQ(g.value(it.key()), it.value()) << c.kind << " " << it.key().toStdString();
    }
    auto& core = host->Core();
    // The core keeps the day as a number, Friday being 5, and times as minutes since midnight:
    // 17:00 is 1020 and 16:30 is 990.
    EXPECT_EQ(core.weeklyLossGuard.state.resetWeekday, 5);
    EXPECT_EQ(core.weeklyLossGuard.state.resetMinute, 17 * 60);
    EXPECT_TRUE(core.weeklyLossGuard.state.block);
    EXPECT_EQ(core.drawdownFloorGuard.state.mode, rules::FloorMode::EndOfDay);
    EXPECT_EQ(core.drawdownFloorGuard.state.resetMinute, 16 * 60 + 30);
    // The profit target keeps its options as members of the guard itself, while the other three
    // guards keep theirs in a state struct. That is why it is checked, and later saved, field by
    // field.
    EXPECT_TRUE(core.profitGuard.flatUntilReset && core.profitGuard.block);
    EXPECT_EQ(core.profitGuard.resetMinute, 17 * 60);
    EXPECT_TRUE(core.dailyLossGuard.state.block);

    // Options left out keep what the guard has.
    ASSERT_EQ(Post("/api/guards/drawdown-floor", R"({"engage":false})", s).status, 200);
    // Engaged again with only an amount and a unit. The mode and the lock level must outlive both
    // the disengaging above and this second engaging.
    ASSERT_EQ(
        Post("/api/guards/drawdown-floor", R"({"engage":true,"amount":5,"unit":"percent"})", s)
            .status,
        200);
    const QJsonObject floor = GuardIn(Get("/api/state", s), "drawdown-floor");
    EXPECT_EQ(floor.value("mode").toString(), "end-of-day");
    EXPECT_EQ(floor.value("lockLevel").toDouble(), 119500);
    // 121000 x 0.95 = 114950 lies below the kept lock level of 119500, so this time the lock level
    // does not cap the floor and the distance alone decides it.
    EXPECT_EQ(floor.value("level").toDouble(), 114950) << "121000 less 5 %";

    // Restored with its floor but no high (the first valued check takes one): no high of 0.
    core.Disconnect();
    // The high is cleared only after the link is dropped, since a valued check would take a new
    // high and hide the case under test.
    core.drawdownFloorGuard.state.high = 0;
    const QJsonObject restored = GuardIn(Fresh("/api/state", s), "drawdown-floor");
    // An unknown high must be sent as null, while the floor beside it stays at 114950. A 0 here
    // would read as a real high of nothing.
    EXPECT_TRUE(restored.value("high").isNull()) << restored.value("high").toDouble();
    EXPECT_EQ(restored.value("level").toDouble(), 114950);
}

// These bodies are well formed but ask for something the guard won't take, which is answered with
// 409 and the guard's own words; bodies of the wrong shape get 400 in the next test. The percent
// range leaves out both ends, so 100 is refused, as is a currency amount of 2000000 against the
// bound of 1000000.
TEST_F(DashboardTest, TheNewGuardsRefuseInTheirOwnWordsAndStayAsTheyWere) {
    const Signed s = SignIn();
    const auto before = Get("/api/state", s).json.value("guards");
    const auto floorBefore = host->Core().drawdownFloorGuard.state;
    const auto weeklyBefore = host->Core().weeklyLossGuard.state;
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"drawdown-floor", R"({"engage":true,"amount":1000,"unit":"currency","lockLevel":-1})",
         "Enter a lock level of 0 (none) or more"},
        {"drawdown-floor", R"({"engage":true,"amount":100,"unit":"percent","mode":"intraday"})",
         "Enter a valid value ]0-100["},
        {"drawdown-floor", R"({"engage":true,"amount":2000000,"unit":"currency"})",
         "Enter a valid value of at most 1000000"},
        {"weekly-loss",
         R"({"engage":true,"amount":0,"unit":"currency","resetDay":"Friday","block":true})",
         "Enter a valid value > 0"},
        {"weekly-loss", R"({"engage":false})", "Weekly loss limit is not engaged"},
    };
    // No guard is engaged when the loop starts and every case is refused, so the cases don't
    // depend on their order. It also makes the last one valid: disengaging a guard that isn't
    // engaged is itself refused.
    for (const auto& [kind, body, said] : cases) {
        const Response r = Post(QStringLiteral("/api/guards/") + kind, body, s);
        EXPECT_EQ(r.status, 409) << kind << " " << body;
        EXPECT_EQ(r.Error(), said) << kind << " " << body;
    }
    EXPECT_EQ(Get("/api/state", s).json.value("guards"), before);
    // The state answer comes from a snapshot that may trail the core by a moment, so the core's
    // guards are compared directly too. The amount of 0 came with a good "resetDay" and "block",
    // and neither may have been kept.
    EXPECT_TRUE(host->Core().drawdownFloorGuard.state == floorBefore);
    EXPECT_TRUE(host->Core().weeklyLossGuard.state == weeklyBefore);
}

// A body is checked whole before anything is taken from it. The states copied here are compared
// after all the requests, so one option that slipped through from any body fails the test.
TEST_F(DashboardTest, BadBodiesForTheNewCallsAre400AndChangeNothing) {
    const Signed s = SignIn();
    auto& core = host->Core();
    const QJsonValue before = Get("/api/state", s).json.value("guards");
    const auto weekly = core.weeklyLossGuard.state;
    const auto daily = core.dailyLossGuard.state;
    const auto floor = core.drawdownFloorGuard.state;
    const bool flat = core.profitGuard.flatUntilReset;
    const bool block = core.profitGuard.block;
    const int resetMinute = core.profitGuard.resetMinute;
    const QString day = R"("resetDay" must be a day of the week, "Monday" to "Sunday")";
    const QString mode = R"("mode" must be "intraday" or "end-of-day")";
    // The raw string ends at the last parenthesis; the one before it belongs to the message.
    const QString lockLevel = R"("lockLevel" must be a number (0 for none))";
    const QString reset = R"("reset" must be a time of day as "HH:MM")";
    const auto flag = [](const char* name) {
        return QStringLiteral("\"%1\" must be true or false").arg(name);
    };
    // Which fields are known depends on the guard: "mode" is an option of the drawdown floor but
    // unknown to the weekly loss limit, and "block" the other way round.
    const auto unknown = [](const char* name) {
        return QStringLiteral("Unknown field \"%1\"").arg(name);
    };
    // Words and types are matched strictly: "monday", "Mon" and 1 all fail as a day, null is no
    // lock level, and "24:00" is past the last minute of the day. The weekly limit isn't engaged
    // when the numeric "code" arrives, which alone would give 409; the 400 shows that the body's
    // shape is checked first.
    const std::tuple<const char*, const char*, QString> cases[] = {
        // The weekly loss limit's day, as the state writes it and nothing else.
        {"weekly-loss", R"({"engage":true,"amount":10,"unit":"currency","resetDay":"monday"})",
         day},
        {"weekly-loss", R"({"engage":true,"amount":10,"unit":"currency","resetDay":"Mon"})", day},
        {"weekly-loss", R"({"engage":true,"amount":10,"unit":"currency","resetDay":1})", day},
        {"weekly-loss", R"({"engage":true,"amount":10,"unit":"currency","resetDay":"Funday"})",
         day},
        // Good values before a bad one: none of them is taken.
        {"weekly-loss", R"({"engage":true,"amount":10,"unit":"currency","resetDay":"Friday",
                            "reset":"17:00","flatUntilReset":true,"block":"yes"})",
         flag("block")},
        {"weekly-loss", R"({"engage":true,"amount":10,"unit":"currency","reset":"24:00"})", reset},
        {"weekly-loss", R"({"engage":true,"amount":10,"resetDay":"Friday"})",
         R"("unit" must be "currency" or "percent")"},
        {"weekly-loss", R"({"engage":true,"amount":10,"unit":"currency","mode":"intraday"})",
         unknown("mode")},
        {"weekly-loss", R"({"engage":true,"amount":10,"unit":"currency","code":"123456"})",
         R"("code" is only for disengaging)"},
        {"weekly-loss", R"({"engage":false,"code":123456})", R"("code" must be a string)"},
        {"drawdown-floor", R"({"engage":true,"amount":10,"unit":"currency","mode":"daily"})", mode},
        {"drawdown-floor", R"({"engage":true,"amount":10,"unit":"currency","mode":0})", mode},
        {"drawdown-floor", R"({"engage":true,"amount":10,"unit":"currency","mode":"Intraday"})",
         mode},
        {"drawdown-floor", R"({"engage":true,"amount":10,"unit":"currency","lockLevel":"5"})",
         lockLevel},
        {"drawdown-floor", R"({"engage":true,"amount":10,"unit":"currency","lockLevel":null})",
         lockLevel},
        {"drawdown-floor", R"({"engage":true,"amount":10,"unit":"currency","mode":"end-of-day",
                               "lockLevel":100,"reset":"4pm"})",
         reset},
        {"drawdown-floor", R"({"engage":true,"amount":10,"unit":"currency","block":true})",
         unknown("block")},
        {"drawdown-floor", R"({"engage":true,"amount":10,"unit":"currency","flatUntilReset":true})",
         unknown("flatUntilReset")},
        {"drawdown-floor", R"({"engage":true,"amount":"10","unit":"currency"})",
         R"("amount" must be a number)"},
        {"profit-target", R"({"engage":true,"amount":10,"unit":"currency","flatUntilReset":1})",
         flag("flatUntilReset")},
        {"profit-target", R"({"engage":true,"amount":10,"unit":"currency","block":"true"})",
         flag("block")},
        {"profit-target", R"({"engage":true,"amount":10,"unit":"currency","reset":"17"})", reset},
        {"profit-target", R"({"engage":true,"amount":10,"unit":"currency","flatUntilReset":true,
                              "reset":"17:00","block":null})",
         flag("block")},
        {"profit-target", R"({"engage":true,"amount":10,"unit":"currency","resetDay":"Monday"})",
         unknown("resetDay")},
        {"daily-loss", R"({"engage":true,"amount":10,"unit":"currency","block":"no"})",
         flag("block")},
        {"daily-loss", R"({"engage":true,"amount":10,"unit":"currency","resetDay":"Monday"})",
         unknown("resetDay")},
        {"trailing-stop", R"({"engage":true,"amount":10,"unit":"currency","block":true})",
         unknown("block")},
    };
    for (const auto& [kind, body, said] : cases) {
        const Response r = Post(QStringLiteral("/api/guards/") + kind, body, s);
        EXPECT_EQ(r.status, 400) << kind << " " << body;
        EXPECT_EQ(r.Error(), said) << kind << " " << body;
    }
    EXPECT_EQ(Get("/api/state", s).json.value("guards"), before);
    EXPECT_TRUE(core.weeklyLossGuard.state == weekly);
    EXPECT_TRUE(core.dailyLossGuard.state == daily);
    EXPECT_TRUE(core.drawdownFloorGuard.state == floor);
    EXPECT_EQ(core.profitGuard.flatUntilReset, flat);
    EXPECT_EQ(core.profitGuard.block, block);
    EXPECT_EQ(core.profitGuard.resetMinute, resetMinute);
}

// Each guard that can lock: its lock lifts only with the code typed back, as the daily loss
// limit's does.
TEST_F(DashboardTest, EveryGuardsLockIsLiftedOnlyWithItsCode) {
    // The lock is lifted in two requests: the first gets a code and changes nothing, the second
    // brings the code back and disengages.
    const Signed s = SignIn();
    auto& core = host->Core();
    // Taken from the test's clock, not the machine's, because the profit target's lock belongs to
    // a day and must fall on the host's current one.
    const std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
    struct Case {
        const char* kind;
        const char* body;
        // Writes the lock straight into the guard instead of moving the price, so no closing
        // orders are involved. The lambdas hold references to `core` and `now`, which outlive the
        // loop.
        std::function<void()> lock; // as a hit leaves it
    };
    const Case cases[] = {
        {"profit-target",
         R"({"engage":true,"amount":1000,"unit":"currency","flatUntilReset":true})",
         [&] {
             core.profitGuard.locked = true;
             // The flag alone is not the whole lock here: the day it was set on goes with it.
             core.profitGuard.lockDay = core.profitGuard.DayStart(now);
         }},
        {"weekly-loss", R"({"engage":true,"amount":1000,"unit":"currency","flatUntilReset":true})",
         [&] { core.weeklyLossGuard.state.locked = true; }},
        {"drawdown-floor", R"({"engage":true,"amount":1000,"unit":"currency"})",
         [&] { core.drawdownFloorGuard.state.locked = true; }},
    };
    for (const Case& c : cases) {
        const QString path = QStringLiteral("/api/guards/") + c.kind;
        rules::Guard& guard = *core.GuardOfKind(c.kind);
        // Engaging comes before locking, because the lock has to sit on an engaged guard and a
        // guard that is not engaged refuses to be disengaged.
        ASSERT_EQ(Post(path, c.body, s).status, 200) << c.kind;
        c.lock();
        // Makes sure the fields written by hand really amount to a lock; otherwise the first
        // request would simply disengage the guard and no code would be asked for.
        ASSERT_TRUE(guard.HoldsLock()) << c.kind;
        // No request told the front of this lock, so Fresh waits for a snapshot that has it.
        EXPECT_TRUE(GuardIn(Fresh("/api/state", s), c.kind).value("locked").toBool()) << c.kind;

        // Without a code the answer is still 200, but it carries the code to type back. A caller
        // must look for "code" in the body and not take the status as proof that the guard is off.
        const Response asked = Post(path, R"({"engage":false})", s);
        ASSERT_EQ(asked.status, 200) << c.kind << " " << asked.body.constData();
        const QString code = asked.json.value("code").toString();
        ASSERT_EQ(code.size(), 6) << c.kind << " " << asked.body.constData();
        EXPECT_TRUE(guard.IsEngaged()) << c.kind << ": asking for the code lifts nothing";
        const Response done = Post(path, WithCode(code), s);
        EXPECT_EQ(done.status, 200) << c.kind << " " << done.body.constData();
        EXPECT_FALSE(guard.IsEngaged()) << c.kind;
        EXPECT_FALSE(guard.HoldsLock()) << c.kind;
        // A count of 1 after both requests shows that asking for the code did not journal a
        // disengaging of its own.
        EXPECT_EQ(Count(guard.Name(),
                        std::string(guard.Title()) + " disengaged from the dashboard at 127.0.0.1"),
                  1)
            << c.kind;
    }
}

TEST_F(DashboardTest, ACodeIssuedForOneGuardsLockDoesNotLiftAnothers) {
    const Signed s = SignIn();
    auto& core = host->Core();
    for (const char* kind : {"daily-loss", "weekly-loss"})
        ASSERT_EQ(Post(QStringLiteral("/api/guards/") + kind,
                       R"({"engage":true,"amount":1000,"unit":"currency","flatUntilReset":true})",
                       s)
                      .status,
                  200)
            << kind;
    // Both locks are held at once, so the refusal below comes from the code belonging to the other
    // guard and not from a missing lock.
    core.dailyLossGuard.state.locked = true;
    core.weeklyLossGuard.state.locked = true;

    const QString daily =
        Post("/api/guards/daily-loss", R"({"engage":false})", s).json.value("code").toString();
    ASSERT_EQ(daily.size(), 6);
    // The digits are right but were issued for the daily limit. The answer is the same as for a
    // wrong or expired code, and the try must not use the code up, as the daily limit still needs
    // it next.
    const Response other = Post("/api/guards/weekly-loss", WithCode(daily), s);
    EXPECT_EQ(other.status, 409);
    EXPECT_EQ(other.Error(), "Wrong or expired code: nothing was done");
    EXPECT_TRUE(core.weeklyLossGuard.HoldsLock());
    // The daily limit's code is still its own.
    EXPECT_EQ(Post("/api/guards/daily-loss", WithCode(daily), s).status, 200);
    EXPECT_FALSE(core.dailyLossGuard.state.engaged);
    EXPECT_TRUE(core.weeklyLossGuard.HoldsLock());
}

// With "block" set, no code can lift the lock before the reset, so none may be handed out either.
TEST_F(DashboardTest, ALockSetToBlockRefusesDisengagingWithOrWithoutACode) {
    const Signed s = SignIn();
    auto& core = host->Core();
    const std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
    ASSERT_EQ(Post("/api/guards/weekly-loss",
                   R"({"engage":true,"amount":1000,"unit":"currency","resetDay":"Friday",
                       "reset":"17:00","flatUntilReset":true,"block":true})",
                   s)
                  .status,
              200);
    ASSERT_EQ(Post("/api/guards/profit-target",
                   R"({"engage":true,"amount":1000,"unit":"currency","flatUntilReset":true,
                       "reset":"16:00","block":true})",
                   s)
                  .status,
              200);
    core.weeklyLossGuard.state.locked = true;
    core.profitGuard.locked = true;
    core.profitGuard.lockDay = core.profitGuard.DayStart(now);
    // The day and time in the words come from the options engaged above: the weekly limit names
    // its reset day and time, the profit target only its time.
    const std::pair<const char*, QString> cases[] = {
        {"weekly-loss", "The weekly loss limit is locked until Friday 17:00 and set to liquidate "
                        "and block: it cannot be disengaged before then."},
        {"profit-target", "The profit target is locked until 16:00 and set to liquidate and "
                          "block: it cannot be disengaged before then."},
    };
    for (const auto& [kind, words] : cases) {
        const QString path = QStringLiteral("/api/guards/") + kind;
        // One body asks for a code and the other brings one. Both must get the same words, which
        // shows that the block is looked at before the code: otherwise "123456" would be answered
        // as a wrong or expired code.
        for (const QByteArray& body : {QByteArray(R"({"engage":false})"), WithCode("123456")}) {
            const Response r = Post(path, body, s);
            EXPECT_EQ(r.status, 409) << kind << " " << body.constData();
            EXPECT_EQ(r.Error(), words) << kind << " " << body.constData();
            EXPECT_FALSE(r.json.contains("code")) << "no code is issued for a blocked lock";
        }
        const QJsonObject g = GuardIn(Fresh("/api/state", s), kind);
        EXPECT_TRUE(g.value("locked").toBool()) << kind;
        EXPECT_TRUE(g.value("block").toBool()) << kind;
        // An unlocked guard has null here, which toString() turns into an empty string, so this
        // fails unless the state really explains the lock.
        EXPECT_FALSE(g.value("lockedText").toString().isEmpty()) << kind;
    }
    // Four refused requests later, both locks must still be held in the core itself, not just in
    // what the front shows.
    EXPECT_TRUE(core.weeklyLossGuard.HoldsLock());
    EXPECT_TRUE(core.profitGuard.HoldsLock());
}
