// The remembered settings file on its own: what is saved comes back, and a value that cannot
// be used falls back to its default with a line that names it.

#include "host/SavedSettings.h"
#include "rules/BlackoutGuard.h"
#include "rules/CloseAfterGuard.h"
#include "rules/CooldownGuard.h"
#include "rules/LossLimitGuard.h"
#include "rules/OrderSizeGuard.h"
#include "rules/PositionCapGuard.h"
#include "rules/ProfitTargetGuard.h"
#include "rules/TradesPerDayGuard.h"
#include "rules/TradingHoursGuard.h"
#include "rules/TrailingStopGuard.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <memory>

using namespace rules;

namespace {

// Checks the settings file by writing it, either through the four partial saves or as raw text,
// and loading it back. Loading takes two steps: SavedSettings::Load checks its own values and
// passes the guards' groups on as saved, then each guard's Restore checks its group. Both steps
// add to one list of problem lines, which the tests compare exactly. Guards and Unusual supply the
// full set of values away from their defaults. Every case works in a temporary folder of its own,
// with a fixed time and the UTC zone, so that days and locks come out the same on each run.
QStringList Texts(const std::vector<std::string>& lines) {
    QStringList out;
    for (const std::string& line : lines)
        out << QString::fromStdString(line);
    return out;
}

// 10:00 UTC on 16 December 2026, within the day that began at 17:00 the day before.
constexpr std::time_t kNow = 1797415200;

// The guards as Tervalo brings them back from what was loaded, each from its group.
struct Guards {
    // Held by value, so a default-made Guards is ten disengaged guards with default settings. One
    // set is filled in and saved, and another is restored and compared with it.
    TrailingStopGuard trailing;
    ProfitTargetGuard profit;
    DailyLossGuard dailyLoss;
    CloseAfterGuard closeAfter;
    PositionCapGuard positionCap;
    OrderSizeGuard orderSize;
    TradesPerDayGuard tradesPerDay;
    CooldownGuard cooldown;
    TradingHoursGuard tradingHours;
    BlackoutGuard blackouts;

    // Restoring, saving and the engaged check all go through this list, so a guard left out of it
    // would be skipped by all three without a word. Its order is also the order in which the
    // guards report their problems. The pointers lead into this object and must not outlive it.
    std::vector<Guard*> All() {
        return {&trailing,  &profit,       &dailyLoss, &closeAfter,   &positionCap,
                &orderSize, &tradesPerDay, &cooldown,  &tradingHours, &blackouts};
    }
    // Adds its lines to whatever Load has already put in the list. Each guard is restored at the
    // fixed time kNow, so a saved lock is judged against 10:00 and not against the clock of the
    // machine.
    void Restore(const SavedSettings::Values& v, std::vector<std::string>& problems) {
        for (Guard* g : All()) {
            const auto saved = v.guards.find(g->SettingsGroup());
            // A group missing from the file is handed over as an empty set of values, so the guard
            // still goes through its own Restore instead of being passed over.
            g->Restore(saved == v.guards.end() ? SavedValues{} : saved->second, kNow, problems);
        }
    }
    void Save(SavedSettings::Values& v) {
        // Indexing the map creates the group when it is not there yet, and the guard fills it in
        // place. The group name is the only key, so it has to differ from guard to guard.
        for (Guard* g : All())
            g->Save(v.guards[g->SettingsGroup()]);
    }
    bool AnyEngaged() {
        for (Guard* g : All())
            if (g->IsEngaged()) return true;
        return false;
    }
};

// What the file itself checks: everything but the guards' groups.
SavedSettings::Values OwnPart(SavedSettings::Values v) {
    // Works on a copy taken by value. A row with a bad guard value leaves that guard's raw group
    // in the loaded values, which the defaults do not have, so the groups must go before the two
    // are compared.
    v.guards.clear();
    return v;
}

// Every guard engaged, away from its defaults.
void EngageUnusually(Guards& g) {
    // Used twice: to make the values that are saved, and again to build the expected guards they
    // are compared with. Both sides stay alike as long as each value is set only here.
    g.trailing.distance = 2.5;
    g.trailing.unit = UNIT_PERCENT;
    // Takes the stop level itself, the figure that Level() has to give back after the restore.
    g.trailing.Engage(117000.5);
    // Neither 0.1 nor the target is exact in binary: both must come back to the bit.
    g.profit.distance = 0.1;
    g.profit.unit = UNIT_PERCENT;
    g.profit.Engage(120120.117);
    g.closeAfter.closeTime = CloseAfterGuard::TimeOfDay(15, 55, 0);
    g.closeAfter.engaged = true;
    // A locked day that began at 17:00 on 15 December 2026 (UTC), from 120000.5.
    g.dailyLoss.state = {.limit = 2.5,
                         .unit = UNIT_PERCENT,
                         .resetMinute = 17 * 60,
                         .flatUntilReset = true,
                         .engaged = true,
                         .startingEquity = 120000.5,
                         .day = 1797354000,
                         .locked = true};
    // A symbol with a blank, and the bar and colon the table is written with.
    g.positionCap.caps = {{"BRK B", 12.5}, {"ES", 2}, {"any", 1000}};
    g.positionCap.reduceToCap = true;
    g.positionCap.engaged = true;
    g.orderSize.quantity = 0.1;
    g.orderSize.value = 50000.25;
    g.orderSize.engaged = true;
    // Locked for the day that began at 17:00 the day before.
    g.tradesPerDay.limit = 7;
    g.tradesPerDay.resetMinute = 17 * 60;
    g.tradesPerDay.engaged = true;
    // The count has reached the limit of 7, which agrees with the lock set below.
    g.tradesPerDay.trades = 7;
    g.tradesPerDay.day = 1797354000;
    // The day ends 86400 seconds after its start, at 1797440400. kNow is 25200 seconds, or seven
    // hours, before that, so the lock is still in force on restoring.
    g.tradesPerDay.dayEnd = 1797354000 + 86400;
    g.tradesPerDay.locked = true;
    // Cooling down until 10:30.
    g.cooldown.losingTrips = 4;
    g.cooldown.loss = 1250.5;
    g.cooldown.lossMinutes = 45;
    g.cooldown.coolMinutes = 90;
    g.cooldown.engaged = true;
    // Two losing trips out of four, yet locked: the streak and the lock are separate values and
    // each has to come back on its own.
    g.cooldown.streak = 2;
    g.cooldown.locked = true;
    g.cooldown.until = kNow + 1800;
    // Start and end are minutes of the day: 18 * 60 = 1080 and 23 * 60 + 59 = 1439, the last
    // minute before midnight.
    g.tradingHours.week[0] = {true, 18 * 60, 23 * 60 + 59};
    g.tradingHours.week[5].open = false;
    g.tradingHours.closeAtEnd = true;
    g.tradingHours.engaged = true;
    // A path with a blank, and a URL whose query holds the characters the file writes with.
    g.blackouts.minutesBefore = 0;
    // 1440 minutes, a full day, is still accepted; 1441 is refused in one of the rows further
    // down.
    g.blackouts.minutesAfter = 1440;
    g.blackouts.closeAtStart = true;
    g.blackouts.eventsFile = "/home/trader/my events; 2027.txt";
    g.blackouts.url = "https://calendar.example.com/feed.ics?key=a=b&x=%20y#z";
    g.blackouts.engaged = true;
}

// Everything away from its default.
SavedSettings::Values Unusual() {
    SavedSettings::Values v;
    v.priceMethod = 3;
    v.graphSpeed = 2;
    v.host = "localhost";
    v.port = 4002;
    // The largest 32-bit int. The next number up, 2147483648, is a row of corruptValues.
    v.clientId = 2147483647;
    v.autoReconnect = false;
    v.startDisengaged = true;
    v.cancelOrdersOnFire = false; // the default is on
    // The guards write their own groups into the values, so the map holds just what a running
    // guard would save, in the guards' own keys and text.
    Guards guards;
    EngageUnusually(guards);
    guards.Save(v);
    v.faMasterAccount = "DF1234567";
    // The length is passed because the bytes contain zeros: measured as a C string, they would end
    // after the fourth. 14 counts the literal's closing zero as well, so a zero at the very end
    // has to survive too. The comma, brackets, equals sign and line break are characters with a
    // meaning of their own in the file.
    v.geometry = QByteArray("\x01\xd9\xd0\xcb\x00\x03\x00\x00,=[]\n", 14);
    return v;
}

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around each test function and each row of
// a data table. Nothing but the zone setting is shared between cases; what a case needs on disk it
// writes itself.
class SavedSettingsTest : public QObject {
    Q_OBJECT
private slots:
    // Without tzset the C library could go on using the zone it read earlier. A day that begins at
    // 17:00 local time starts at 1797354000 only when local time is UTC.
    void initTestCase() {
        // The daily loss limit's day is worked out on the local calendar.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void init();
    void cleanup();

    void aMissingFileGivesTheDefaultsSilently();
    void whatIsSavedComesBack();
    void eachSaveWritesOnlyItsPart();
    void corruptValues_data();
    void corruptValues();
    void anEngagedGuardWithBadValuesComesBackDisengaged_data();
    void anEngagedGuardWithBadValuesComesBackDisengaged();
    void aFileThatCannotBeWrittenSaysSo();
    void noticesComeBackAndStayOutOfTheGuards();
    void theMetricsTokenComesBackAndStaysOutOfTheGuards();
    void aFileWithASecretIsWrittenOwnerOnly_data();
    void aFileWithASecretIsWrittenOwnerOnly();

private:
    // Usable only between init and cleanup, since dir_ is null outside them. The file does not
    // exist until a case writes it.
    std::string Path() const {
        return (dir_->path() + QStringLiteral("/Tervalo.conf")).toStdString();
    }
    // Replaces the whole file, since opening with WriteOnly truncates it. The QFile closes as it
    // goes out of scope, so the text is on disk before a caller loads it. A failed open is
    // recorded as a test failure but returns only from this helper.
    void WriteFile(const QString& text) {
        QFile file(QString::fromStdString(Path()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // Owns the folder: resetting it deletes the folder along with everything the case wrote there.
    std::unique_ptr<QTemporaryDir> dir_;
};

void SavedSettingsTest::init() {
    // A new folder per case: no file is seen twice.
    dir_ = std::make_unique<QTemporaryDir>();
    // When a check in init fails, Qt Test skips the test function, so no case runs without its
    // folder.
    QVERIFY(dir_->isValid());
}

void SavedSettingsTest::cleanup() {
    dir_.reset();
}

void SavedSettingsTest::aMissingFileGivesTheDefaultsSilently() {
    std::vector<std::string> problems;
    SavedSettings::Values defaults;
    // 7497 differs from the built-in 7496, so getting it back proves that Load starts from the
    // values it was given.
    defaults.port = 7497; // the caller's defaults, not the program's
    QCOMPARE(SavedSettings(Path()).Load(defaults, problems), defaults);
    QVERIFY(problems.empty());
    // Loading must leave the disk alone; only a save creates the file.
    QVERIFY(!QFile::exists(QString::fromStdString(Path())));
}

void SavedSettingsTest::whatIsSavedComesBack() {
    const SavedSettings::Values v = Unusual();
    {
        // This object is gone before the load below makes another, so whatever comes back was read
        // from the file and not remembered.
        const SavedSettings saved(Path());
        QVERIFY(saved.SaveOptions(v));
        QVERIFY(saved.SaveGuards(v));
        // Each of the four saves covers one part of the values, and only together do they write
        // all that is compared below.
        QVERIFY(saved.SaveGeometry(v.geometry));
        QVERIFY(saved.SaveAccount(v));
    }
    std::vector<std::string> problems;
    // Loaded over plain defaults: a value that one of the saves left out would return as its
    // default and differ from v.
    const SavedSettings::Values back = SavedSettings(Path()).Load({}, problems);
    QCOMPARE(Texts(problems), QStringList());
    // These two are compared ahead of the whole, so that a failure tells at once which of them is
    // off.
    QCOMPARE(back.host, v.host);
    QCOMPARE(back.geometry, v.geometry);
    QCOMPARE(back, v);

    // Each guard as it was, to the bit.
    Guards restored;
    // Load only carries the guards' groups along; their texts are read and checked here. The same
    // problem list is used again and must still be empty.
    restored.Restore(back, problems);
    QCOMPARE(Texts(problems), QStringList());
    // Filled a second time in memory and never saved, to give the expected side for the values too
    // long to repeat below.
    Guards engaged;
    EngageUnusually(engaged);
    QCOMPARE(restored.trailing.distance, 2.5);
    // The cast gives both sides the same type, which QCOMPARE requires.
    QCOMPARE(restored.trailing.unit, int(UNIT_PERCENT));
    QVERIFY(restored.trailing.engaged);
    QCOMPARE(restored.trailing.Level(), 117000.5);
    QCOMPARE(restored.profit.distance, 0.1);
    QCOMPARE(restored.profit.Level(), 120120.117);
    QVERIFY(restored.profit.engaged);
    QCOMPARE(restored.closeAfter.closeTime, engaged.closeAfter.closeTime);
    QVERIFY(restored.closeAfter.engaged);
    // Compares the state as one piece, so the starting equity, the day and the lock are covered
    // along with the limit.
    QVERIFY(restored.dailyLoss.state == engaged.dailyLoss.state);
    QCOMPARE(restored.positionCap.caps, engaged.positionCap.caps);
    QVERIFY(restored.positionCap.reduceToCap && restored.positionCap.engaged);
    QCOMPARE(restored.orderSize.quantity, 0.1);
    QCOMPARE(restored.orderSize.value, 50000.25);
    QVERIFY(restored.orderSize.engaged);
    // Needs more than the saved flag: kNow has to lie within the saved day, which it does with
    // seven hours to spare.
    QVERIFY(restored.tradesPerDay.HoldsLock());
    QCOMPARE(restored.tradesPerDay.trades, 7);
    QCOMPARE(restored.tradesPerDay.dayEnd, engaged.tradesPerDay.dayEnd);
    // The cooldown runs until 10:30 and the restore takes place at 10:00, so it still holds.
    QVERIFY(restored.cooldown.HoldsLock());
    QCOMPARE(restored.cooldown.until, kNow + 1800);
    QCOMPARE(restored.cooldown.loss, 1250.5);
    QCOMPARE(restored.cooldown.streak, 2);
    QVERIFY(restored.tradingHours.week == engaged.tradingHours.week);
    QVERIFY(restored.tradingHours.closeAtEnd && restored.tradingHours.engaged);
    QCOMPARE(restored.blackouts.minutesBefore, 0);
    QCOMPARE(restored.blackouts.minutesAfter, 1440);
    QCOMPARE(restored.blackouts.eventsFile, engaged.blackouts.eventsFile);
    QCOMPARE(restored.blackouts.url, engaged.blackouts.url);
    QVERIFY(restored.blackouts.closeAtStart && restored.blackouts.engaged);
}

// The guards are saved far more often than the Options: a guard's save must not put back
// Options of an older moment, nor the other way round.
void SavedSettingsTest::eachSaveWritesOnlyItsPart() {
    const SavedSettings saved(Path());
    // Carries ten guard groups as well, which SaveOptions must not write; the comparison of the
    // groups below would show them.
    SavedSettings::Values options = Unusual();
    QVERIFY(saved.SaveOptions(options));
    // Its port is the default 7496. If SaveGuards wrote more than the guards, that would replace
    // the 4002 saved just before.
    SavedSettings::Values guards; // default Options, an engaged stop
    TrailingStopGuard stop;
    stop.distance = 1000;
    stop.Engage(119000);
    stop.Save(guards.guards[stop.SettingsGroup()]);
    QVERIFY(saved.SaveGuards(guards));
    QVERIFY(saved.SaveGeometry(QByteArray("place")));
    // Saved last and empty but for the account, so a SaveAccount that wrote too much would wipe
    // both the Options and the stop.
    SavedSettings::Values account; // default Options and guards, a master account
    account.faMasterAccount = "DF1";
    QVERIFY(saved.SaveAccount(account));

    std::vector<std::string> problems;
    const SavedSettings::Values back = saved.Load({}, problems);
    QVERIFY(problems.empty());
    QCOMPARE(back.faMasterAccount, std::string("DF1"));
    QCOMPARE(back.port, options.port);
    QCOMPARE(back.priceMethod, options.priceMethod);
    QCOMPARE(back.startDisengaged, options.startDisengaged);
    // Equal as a whole map: the trailing stop's group is there, and none of those in the first set
    // of values.
    QCOMPARE(back.guards, guards.guards);
    QCOMPARE(back.geometry, QByteArray("place"));
}

// Each row: the file as a user's editor or a broken disk left it, and the one line that
// says so. Every value falls back to its default.
void SavedSettingsTest::corruptValues_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("problem");
    // Takes plain literals and reads them as UTF-8, which keeps each row down to a name, the
    // file's text and the expected line.
    const auto row = [](const char* name, const char* file, const char* problem) {
        QTest::newRow(name) << QString::fromUtf8(file) << QString::fromUtf8(problem);
    };
    row("port text", "[Connection]\nport=abc\n", "Saved port \"abc\" is not valid: using 7496");
    // The rows with 0 and 65536 lie just outside the range of ports, one at each end.
    row("port 0", "[Connection]\nport=0\n", "Saved port \"0\" is not valid: using 7496");
    row("port above 65535", "[Connection]\nport=65536\n",
        "Saved port \"65536\" is not valid: using 7496");
    row("port negative", "[Connection]\nport=-7496\n",
        "Saved port \"-7496\" is not valid: using 7496");
    row("port with a fraction", "[Connection]\nport=7496.5\n",
        "Saved port \"7496.5\" is not valid: using 7496");
    // The comma must not cut the value down to a usable 7496, and the problem line has to quote
    // the text whole.
    row("port list", "[Connection]\nport=7496,7497\n",
        "Saved port \"7496,7497\" is not valid: using 7496");
    // Together with the next row this marks out the range: -1 is just below it, and 2147483648 is
    // one more than the id that Unusual saves.
    row("client id negative", "[Connection]\nclientId=-1\n",
        "Saved client id \"-1\" is not valid: using 0");
    row("client id above int", "[Connection]\nclientId=2147483648\n",
        "Saved client id \"2147483648\" is not valid: using 0");
    // A key that is present but empty counts as a bad value and is reported, unlike a missing
    // file, which gives the defaults silently.
    row("host empty", "[Connection]\nhost=\n", "Saved host \"\" is not valid: using 127.0.0.1");
    row("host with a blank", "[Connection]\nhost=my host\n",
        "Saved host \"my host\" is not valid: using 127.0.0.1");
    row("host with a slash", "[Connection]\nhost=tws/api\n",
        "Saved host \"tws/api\" is not valid: using 127.0.0.1");
    row("reconnect", "[Connection]\nautoReconnect=maybe\n",
        "Saved reconnect option \"maybe\" is not valid: using on");
    // The line names the default by its label in the dialog rather than by its index 0. Index 3 is
    // the highest that another test saves and gets back.
    row("method 9", "[Options]\npriceMethod=9\n",
        "Saved price method \"9\" is not valid: using (Bid+Ask)/2");
    row("method -1", "[Options]\npriceMethod=-1\n",
        "Saved price method \"-1\" is not valid: using (Bid+Ask)/2");
    row("method text", "[Options]\npriceMethod=Last Price\n",
        "Saved price method \"Last Price\" is not valid: using (Bid+Ask)/2");
    row("speed 3", "[Options]\ngraphSpeed=3\n", "Saved graph speed \"3\" is not valid: using Fast");
    // An option's text must be true or false: 1 is refused here, as are maybe, on and yes in other
    // rows.
    row("start disengaged", "[Options]\nstartDisengaged=1\n",
        "Saved start-disengaged option \"1\" is not valid: using off");
    // Bad values in a guard's group are found by that guard's Restore and not by Load. Units are
    // kept in the file by name, which is why the number 1 in the next row is refused too.
    row("unit not a choice", "[TrailingStop]\nunit=dollars\n",
        "Saved trailing stop unit \"dollars\" is not valid: using Base Currency");
    row("unit as a number", "[ProfitTarget]\nunit=1\n",
        "Saved profit target unit \"1\" is not valid: using Base Currency");
    row("distance negative", "[TrailingStop]\ndistance=-5\n",
        "Saved trailing stop distance \"-5\" is not valid: using 0");
    // One more than a million, so the number is well formed and only the guard's own limit turns
    // it down.
    row("distance above the guard's limit", "[TrailingStop]\ndistance=1000001\n",
        "Saved trailing stop distance \"1000001\" is not valid: using 0");
    // Number parsers commonly accept inf and nan, so both need refusing by name. A nan is also
    // false in every ordered comparison, so a test for too small or too large would let it pass.
    row("distance infinite", "[TrailingStop]\ndistance=inf\n",
        "Saved trailing stop distance \"inf\" is not valid: using 0");
    row("distance not a number", "[TrailingStop]\ndistance=nan\n",
        "Saved trailing stop distance \"nan\" is not valid: using 0");
    // The profit target keeps its distance under the key amount and its level under target, unlike
    // the trailing stop with distance and stop.
    row("amount text", "[ProfitTarget]\namount=lots\n",
        "Saved profit target amount \"lots\" is not valid: using 0");
    row("target negative", "[ProfitTarget]\ntarget=-1\n",
        "Saved profit target level \"-1\" is not valid: using 0.00");
    row("guard state", "[TrailingStop]\nengaged=yes\n",
        "Saved trailing stop state \"yes\" is not valid: using disengaged");
    // The file holds the time as hours, minutes and seconds on a 24-hour clock, while the problem
    // line shows the default on a 12-hour one.
    row("time out of range", "[CloseAfter]\ntime=25:00:00\n",
        "Saved close-after time \"25:00:00\" is not valid: using 12:55:00 PM");
    row("time as words", "[CloseAfter]\ntime=noon\n",
        "Saved close-after time \"noon\" is not valid: using 12:55:00 PM");
    row("time without seconds", "[CloseAfter]\ntime=15:55\n",
        "Saved close-after time \"15:55\" is not valid: using 12:55:00 PM");
    row("FA master with a blank", "[Connection]\nfaMasterAccount=DF 1234567\n",
        "Saved FA master account \"DF 1234567\" is not valid: using none");
    // 34 characters, all of them letters and digits, so the length alone is what gets it refused.
    row("FA master too long", "[Connection]\nfaMasterAccount=DF12345678901234567890123456789012\n",
        "Saved FA master account \"DF12345678901234567890123456789012\" is not valid: using "
        "none");
    // The word on is no valid text for the file, though the line uses the same word to tell the
    // user the default.
    row("cancel option", "[Options]\ncancelOrdersOnFire=on\n",
        "Saved cancel-orders option \"on\" is not valid: using on");
    row("loss limit text", "[DailyLoss]\nlimit=much\n",
        "Saved daily loss limit \"much\" is not valid: using 0");
    // Unlike the close-after time, the reset time has no seconds; 24:30 has the right form but
    // lies past the end of the day.
    row("reset time out of range", "[DailyLoss]\nreset=24:30\n",
        "Saved daily loss reset time \"24:30\" is not valid: using 00:00");
    row("day negative", "[DailyLoss]\nday=-5\n",
        "Saved daily loss day \"-5\" is not valid: using none");
    row("lock", "[DailyLoss]\nlocked=2\n", "Saved daily loss lock \"2\" is not valid: using off");
    // Refused at both ends: below 0, and above the 86400 seconds of a day. The 0 itself is
    // accepted, as the metrics test shows.
    row("price age negative", "[Options]\npriceStaleSeconds=-1\n",
        "Saved price age for readiness \"-1\" is not valid: using 300");
    row("price age over a day", "[Options]\npriceStaleSeconds=86401\n",
        "Saved price age for readiness \"86401\" is not valid: using 300");
    // Not repeated: it may be the token itself.
    row("metrics token in clear", "[Metrics]\ntoken=0123456789abcdef\n",
        "Saved metrics token is not a hash as tervalo-service --set-metrics-token writes it: "
        "using none");
    // Has the right prefix and 64 hexadecimal digits, so only the capitals make it invalid.
    row("metrics hash in capitals",
        "[Metrics]\ntoken=sha256:"
        "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\n",
        "Saved metrics token is not a hash as tervalo-service --set-metrics-token writes it: "
        "using none");
    row("metrics token option", "[Metrics]\nrequireToken=yes\n",
        "Saved metrics token option \"yes\" is not valid: using off");
}

void SavedSettingsTest::corruptValues() {
    QFETCH(QString, file);
    QFETCH(QString, problem);
    WriteFile(file);
    std::vector<std::string> problems;
    const SavedSettings::Values defaults;
    const SavedSettings::Values back = SavedSettings(Path()).Load(defaults, problems);
    // The bad value must have fallen back and its neighbours must be untouched, so everything
    // outside the guards' groups equals the defaults.
    QCOMPARE(OwnPart(back), defaults);
    Guards guards;
    // Adds to the list that Load began, so the check below finds exactly one line whichever of the
    // two steps noticed the bad value.
    guards.Restore(back, problems);
    QCOMPARE(Texts(problems), QStringList{problem});
    QVERIFY(!guards.AnyEngaged());
    // Holds for every row, but matters for those with a bad distance or target: the refused number
    // must not remain in the guard.
    QCOMPARE(guards.trailing.distance, 0.0);
    QCOMPARE(guards.profit.Level(), 0.0);
}

// A guard saved engaged acts at once when the account comes; with any of its values unusable
// it would act at a level nobody chose.
void SavedSettingsTest::anEngagedGuardWithBadValuesComesBackDisengaged_data() {
    // Each row's list holds a line for every unreadable value first, then one line for the guard
    // that was left disengaged.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("problems");
    const QString trailingLeft =
        QStringLiteral("Saved engaged trailing stop is not valid: left disengaged");
    QTest::newRow("stop unreadable")
        << "[TrailingStop]\nengaged=true\ndistance=1000\nunit=Base Currency\nstop=abc\n"
        << QStringList{"Saved trailing stop level \"abc\" is not valid: using 0.00", trailingLeft};
    // A missing level is not a bad value and gets no line of its own, but an engaged stop cannot
    // do without one.
    QTest::newRow("stop missing") << "[TrailingStop]\nengaged=true\ndistance=1000\n"
                                  << QStringList{trailingLeft};
    // 150 reads well as a number and is within the guard's limit, but a stop 150 percent below any
    // equity would lie under zero. Only the check of the engaged guard as a whole catches it.
    QTest::newRow("percent of 100 or more")
        << "[TrailingStop]\nengaged=true\ndistance=150\nunit=Percent\nstop=100000\n"
        << QStringList{trailingLeft};
    // Here the fallback itself is the danger: 2 percent would turn into 2 units of the base
    // currency.
    QTest::newRow("unit unreadable")
        << "[TrailingStop]\nengaged=true\ndistance=2\nunit=pct\nstop=100000\n"
        << QStringList{"Saved trailing stop unit \"pct\" is not valid: using Base Currency",
                       trailingLeft};
    QTest::newRow("profit amount 0")
        << "[ProfitTarget]\nengaged=true\namount=0\nunit=Base Currency\ntarget=125000\n"
        << QStringList{"Saved engaged profit target is not valid: left disengaged"};
    QTest::newRow("loss percent of 100 or more")
        << "[DailyLoss]\nengaged=true\nlimit=120\nunit=Percent\n"
        << QStringList{"Saved engaged daily loss limit is not valid: left disengaged"};
    QTest::newRow("loss starting equity unreadable")
        << "[DailyLoss]\nengaged=true\nlimit=1000\nstartingEquity=lots\n"
        << QStringList{"Saved daily loss starting equity \"lots\" is not valid: using 0",
                       "Saved engaged daily loss limit is not valid: left disengaged"};
    // A cap is a symbol, a colon and a quantity, with bars between caps. AAPL alone names no
    // quantity, so the whole table falls back to empty.
    QTest::newRow("position caps without a quantity")
        << "[PositionCap]\nengaged=true\ncaps=AAPL\n"
        << QStringList{"Saved position caps \"AAPL\" is not valid: using \"\"",
                       "Saved engaged position cap is not valid: left disengaged"};
    // An empty table is readable, hence no line about the caps, but it leaves an engaged guard
    // with nothing to watch.
    QTest::newRow("position caps empty")
        << "[PositionCap]\nengaged=true\ncaps=\n"
        << QStringList{"Saved engaged position cap is not valid: left "
                       "disengaged"};
    QTest::newRow("order size negative")
        << "[OrderSizeCap]\nengaged=true\nquantity=-5\n"
        << QStringList{"Saved order size cap quantity \"-5\" is not valid: using 0",
                       "Saved engaged order size cap is not valid: left disengaged"};
    // The fallback of 10 would be a workable limit, yet the guard stays disengaged because nobody
    // chose that number.
    QTest::newRow("trades per day of 0")
        << "[TradesPerDay]\nengaged=true\nlimit=0\n"
        << QStringList{"Saved trades per day limit \"0\" is not valid: using 10",
                       "Saved engaged trades per day limit is not valid: left disengaged"};
    // A 0 is accepted for either value, so neither is reported; with both at 0 there is nothing
    // left that could start a cooldown.
    QTest::newRow("cooldown of nothing")
        << "[Cooldown]\nengaged=true\nlosingTrips=0\nloss=0\n"
        << QStringList{"Saved engaged cooldown is not valid: left disengaged"};
    QTest::newRow("hours that end before they start")
        << "[TradingHours]\nengaged=true\nhours=Mon 16:00-09:30\n"
        << QStringList{"Saved trading hours \"Mon 16:00-09:30\" is not valid: using \"Mon "
                       "09:30-16:00|Tue 09:30-16:00|Wed 09:30-16:00|Thu 09:30-16:00|Fri "
                       "09:30-16:00\"",
                       "Saved engaged trading hours are not valid: left disengaged"};
    // Two bad values in one group give two lines, in the order the guard reads them, but only one
    // closing line. The address fails for its http scheme; the https one in EngageUnusually is
    // accepted.
    QTest::newRow("blackouts too long, or fetched over http")
        << "[Blackouts]\nengaged=true\nminutesAfter=1441\nurl=http://example.com/c.ics\n"
        << QStringList{"Saved blackout minutes after \"1441\" is not valid: using 5",
                       "Saved blackout calendar URL \"http://example.com/c.ics\" is not valid: "
                       "using none",
                       "Saved engaged blackouts are not valid: left disengaged"};
    // The 12-hour form that the problem line itself uses is not accepted in the file.
    QTest::newRow("close time unreadable")
        << "[CloseAfter]\nengaged=true\ntime=3:55 PM\n"
        << QStringList{"Saved close-after time \"3:55 PM\" is not valid: using 12:55:00 PM",
                       "Saved engaged close-after time is not valid: left disengaged"};
}

void SavedSettingsTest::anEngagedGuardWithBadValuesComesBackDisengaged() {
    QFETCH(QString, file);
    QFETCH(QStringList, problems);
    WriteFile(file);
    std::vector<std::string> said;
    const SavedSettings::Values back = SavedSettings(Path()).Load({}, said);
    Guards guards;
    guards.Restore(back, said);
    // Compares the lines and their order, so one too many fails the row just as a missing one
    // does.
    QCOMPARE(Texts(said), problems);
    QVERIFY(!guards.AnyEngaged());
}

void SavedSettingsTest::aFileThatCannotBeWrittenSaysSo() {
    // Its folder would have to be where a file is.
    QFile blocker(dir_->path() + QStringLiteral("/folder"));
    // A plain file now has the name that the path needs for a folder. This stops the write for
    // every user, root included, which taking away permissions would not.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const SavedSettings saved(
        (dir_->path() + QStringLiteral("/folder/Tervalo.conf")).toStdString());
    // Each save has to report the failure by its return value, the only sign the caller gets here.
    QVERIFY(!saved.SaveOptions(Unusual()));
    QVERIFY(!saved.SaveGuards(Unusual()));
    QVERIFY(!saved.SaveGeometry(QByteArray("place")));
    std::vector<std::string> problems;
    const SavedSettings::Values defaults;
    // An unreachable file still loads as the defaults, so a start does not depend on it.
    QCOMPARE(saved.Load(defaults, problems), defaults);
}

// Written by Options, or by hand with a comma list; never taken for a guard's group, which the
// service copies into its state file.
void SavedSettingsTest::noticesComeBackAndStayOutOfTheGuards() {
    WriteFile(QStringLiteral("[Notices]\nntfyUrl=http://localhost:1/t\nntfyToken=tk_hand\n"
                             "ntfyEvents=fired,near\n"));
    const SavedSettings saved(Path());
    // The commas in a hand-written list must survive as one text and not be cut after the first
    // event.
    QCOMPARE(QString::fromStdString(saved.LoadNotices().ntfyEvents), QStringLiteral("fired,near"));
    std::vector<std::string> problems;
    QCOMPARE(saved.Load({}, problems).guards.count("Notices"), size_t(0));

    // Leaves the ntfy fields unset, while the file still holds an ntfy address and token from
    // above.
    notices::NoticeConfig c;
    c.telegramToken = "123:secret";
    c.telegramChatId = "42";
    c.mailEvents = "lock,summary";
    c.webhookUrl = "http://localhost:2/hook";
    c.summaryTime = "17:05";
    QVERIFY(saved.SaveNotices(c));
    const notices::NoticeConfig back = saved.LoadNotices();
    QCOMPARE(QString::fromStdString(back.telegramToken), QStringLiteral("123:secret"));
    QCOMPARE(QString::fromStdString(back.mailEvents), QStringLiteral("lock,summary"));
    QCOMPARE(QString::fromStdString(back.webhookUrl), QStringLiteral("http://localhost:2/hook"));
    QCOMPARE(QString::fromStdString(back.summaryTime), QStringLiteral("17:05"));
    // Saving notices replaces the earlier ones instead of merging with them: the token written by
    // hand is gone because c had none.
    QVERIFY(back.ntfyToken.empty());
}

// The metrics' token hash and the option to ask for it on loopback too; no guard's group.
void SavedSettingsTest::theMetricsTokenComesBackAndStaysOutOfTheGuards() {
    // The accepted form: the prefix sha256: and then 64 lower-case hexadecimal digits.
    const std::string hash = "sha256:" + std::string(64, 'a');
    WriteFile(QString::fromStdString("[Metrics]\ntoken=" + hash +
                                     "\nrequireToken=true\n[Options]\npriceStaleSeconds=0\n"));
    std::vector<std::string> problems;
    const SavedSettings saved(Path());
    SavedSettings::Values back = saved.Load({}, problems);
    // Also covers the price age of 0, the lowest value allowed, which must pass without a line.
    QCOMPARE(Texts(problems), QStringList{});
    QCOMPARE(QString::fromStdString(back.metrics.tokenHash), QString::fromStdString(hash));
    QVERIFY(back.metrics.requireToken);
    QCOMPARE(back.priceStaleSeconds, 0);
    QCOMPARE(back.guards.count("Metrics"), size_t(0));

    const std::string other = "sha256:" + std::string(64, 'b');
    QVERIFY(saved.SaveMetricsToken(other));
    back = saved.Load({}, problems);
    QCOMPARE(QString::fromStdString(back.metrics.tokenHash), QString::fromStdString(other));
    // Saving a new hash changes the token alone; the option beside it in the same group keeps its
    // value.
    QVERIFY(back.metrics.requireToken);
}

void SavedSettingsTest::aFileWithASecretIsWrittenOwnerOnly_data() {
    QTest::addColumn<QString>("before"); // the file as it was, "" for none
    QTest::addColumn<int>("save"); // 0 the Options, 1 the notices, 2 the dashboard's hash, 3 the
                                   // metrics' token hash
    QTest::addColumn<QString>("secret"); // what the save itself adds
    QTest::addColumn<int>("mode");
    QTest::newRow("a token saved in a new file") << QString() << 1 << "tk_new" << 0600;
    // The file starts out readable by everyone, so the save has to narrow an existing file and not
    // just create new ones with the right mode.
    QTest::newRow("a token saved in an open file") << "[Options]\ngraphSpeed=1\n"
                                                   << 1 << "tk_new" << 0600;
    // The save itself adds no secret, but the file already contains one, so what counts is the
    // content of the whole file.
    QTest::newRow("Options saved beside a token") << "[Notices]\nntfyToken=tk_hand\n"
                                                  << 0 << QString() << 0600;
    QTest::newRow("Options saved beside a mail password") << "[Notices]\nsmtpPassword=pw_hand\n"
                                                          << 0 << QString() << 0600;
    QTest::newRow("the dashboard's password set") << QString() << 2 << "$argon2id$v=19$x" << 0600;
    QTest::newRow("the metrics' token hash set")
        << QString() << 3 << "sha256:" + QString(64, QLatin1Char('c')) << 0600;
    // The counterpart: with nothing secret in it the file keeps 0644, which shows that the mode is
    // not narrowed on every save.
    QTest::newRow("no secret: the file as it was") << "[Options]\ngraphSpeed=1\n"
                                                   << 0 << QString() << 0644;
}

void SavedSettingsTest::aFileWithASecretIsWrittenOwnerOnly() {
    QFETCH(QString, before);
    QFETCH(int, save);
    QFETCH(QString, secret);
    QFETCH(int, mode);
    const QByteArray path = QString::fromStdString(Path()).toLocal8Bit();
    if (!before.isEmpty()) {
        WriteFile(before);
        // Sets the mode outright, because the one WriteFile leaves depends on the umask the tests
        // were started with.
        QCOMPARE(::chmod(path.constData(), 0644), 0);
    }
    // With 022 a newly made file would normally come out as 0644, so a result of 0600 must be the
    // save's own doing. The umask belongs to the whole process, so it is put back before any check
    // that could leave the function early.
    const mode_t umaskWas = ::umask(022);
    const SavedSettings saved(Path());
    bool ok = false;
    if (save == 0) {
        ok = saved.SaveOptions(Unusual());
    } else if (save == 1) {
        notices::NoticeConfig c;
        c.ntfyUrl = "http://localhost:1/t";
        c.ntfyToken = secret.toStdString();
        ok = saved.SaveNotices(c);
    } else if (save == 2) {
        ok = saved.SaveDashboardPassword(secret.toStdString());
    } else {
        ok = saved.SaveMetricsToken(secret.toStdString());
    }
    ::umask(umaskWas);
    // Kept in a variable until here, since a QVERIFY in the branches above would return with the
    // changed umask still set.
    QVERIFY(ok);
    struct stat st {};
    QCOMPARE(::stat(path.constData(), &st), 0);
    // The mask keeps the nine permission bits and drops the file type, which st_mode holds as
    // well. The numbers are octal: 0600 is read and write for the owner alone.
    QCOMPARE(int(st.st_mode & 0777), mode);
}

// Runs with a QCoreApplication only, so these tests need no display; the geometry is handled as
// plain bytes.
QTEST_GUILESS_MAIN(SavedSettingsTest)
#include "SavedSettingsTest.moc"
