#pragma once

// The window against the simulator: a scripted account, the window's settings pointing at
// the simulator and a temporary folder, and readers for what the window shows.

#include "Retype.h"
#include "ScriptedPrompt.h"
#include "TestClock.h"
#include "WhenDialogOpens.h"
#include "app/CConfirmActionDlg.h"
#include "app/CTervaloDlg.h"
#include "sim/TwsSimulator.h"

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStringList>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {
class COptionsDlg;
}

namespace app_test {

inline constexpr const char* kAccount = "DU1234567";
inline constexpr int kAapl = 265598;
inline constexpr int kMsft = 272093;
inline constexpr int kEs = 649180695;
// Generous: the suite runs under the sanitizers on a small machine.
inline constexpr int kBoundMs = 20000;

// Cash 100000, 100 AAPL bought at 200 (now 210), 2 ES short at 5800 (now 5810), and two
// resting limit orders, the SELL placed before the BUY. Equity: 100000 + 21000 - 1000.
void InstallAccount(sim::TwsSimulator& sim);
// As the window shows it: the fixture sets a US English locale.
inline constexpr const char* kEquityText = "120,000.00";
// The rows' lines in the tables' first order (their text order), and the total under the
// positions in the fixture's locale (en_US).
QStringList ExpectedPositionLines();
inline constexpr const char* kTotalText = "Total Unrealized P/L: 0.00";
QStringList ExpectedOrderLines(const sim::TwsSimulator& sim);

// Types the code the confirmation dialog shows and presses OK.
inline void TypeCodeAndConfirm(app::CConfirmActionDlg& dialog) {
    Retype(dialog.entryBox, QString::number(dialog.Code()));
    QTest::mouseClick(dialog.okButton, Qt::LeftButton);
}

struct Row {
    QString time, operation, status;
};

class WindowFixture {
public:
    WindowFixture();
    ~WindowFixture();

    sim::TwsSimulator sim;
    QTemporaryDir dir;
    TestClock clock;
    ScriptedPrompt prompt;
    std::shared_ptr<std::atomic<int>> internet = std::make_shared<std::atomic<int>>(0);
    int guardPauseMs = 50; // how long a fired guard keeps quiet
    int reconnectFirstPauseMs = 2000;
    int reconnectLongestPauseMs = 60000;
    int accountWaitMs = 60000; // before a connection's wait for its account is said loudly
    // Whether a firing cancels the working orders first, over what the settings say: off, as
    // the window's firings and their journal entries are tested; empty leaves the settings'
    // own (on for new settings), as the tests of that option want.
    std::optional<bool> cancelOrdersOnFire = false;
    int monitorStarts = 0;
    int monitorStops = 0;

    app::TervaloSettings Settings(bool trayHost = true);
    // Builds and shows the window; false when it was never exposed.
    template <class Window = app::CTervaloDlg>
    bool Open(bool trayHost = true) {
        window = std::make_unique<Window>(Settings(trayHost));
        return Show();
    }
    // Shows the window (with cancelOrdersOnFire applied); false when it was never exposed.
    bool Show();
    // Clicks "Connect to TWS" and runs timer 4's renewal at once rather than in 10 s, so the
    // account arrives with the next pumps of timer 1.
    void Connect();
    bool WaitForAccount();
    // Waits while a connection is still bringing its account (the strip says "Waiting for the
    // account from TWS"), as a user does before engaging a guard; false if it never came.
    bool WaitWhileAccountComes();
    // Clicks "Options" and runs `act` on the dialog once it is open, as a user would; the
    // dialog must be closed when `act` returns.
    void RunOptions(const std::function<void(app::COptionsDlg&)>& act);

    QLineEdit* ValueBox() const;
    QTableView* PositionsList() const;
    QTableView* OrdersList() const;
    QTreeWidget* LogList() const;
    // What a screen reader reads for each row of a table, in the order the table shows them.
    QStringList Lines(const QTableView* table) const;
    // The total unrealized profit or loss under the positions.
    QString TotalText() const;
    std::vector<Row> Rows() const;
    int CountRows(const QString& operation, const QString& status) const;
    // Rows of `operation` whose status begins with `start`.
    int CountRowsStarting(const QString& operation, const QString& start) const;
    // The link's changes journalled as `word` ("OK", "Lost"), whatever endpoint they name.
    int CountLink(const QString& word) const;
    std::string LogFileText() const;
    std::string LogFileName() const;
    // The window's remembered settings, in the temporary folder: never the user's own.
    std::string SettingsFileName() const;

    std::unique_ptr<app::CTervaloDlg> window;

private:
    // The fixture shows money in en_US whatever the machine's locale, and gives the default
    // back afterwards.
    QLocale previousLocale_;
};

} // namespace app_test
