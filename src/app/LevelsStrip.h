#pragma once

#include "rules/GuardDistances.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <vector>

class QGridLayout;
class QLabel;

namespace app {

// What the strip says beside the levels: first, in red, that the engaged guards cannot act
// and why (the levels are grey meanwhile); the currency their money is in ("" names none),
// that TWS serves another account than the guards were armed on (red, above the levels),
// and in amber below them that the guards wait for the account from TWS, that the equity is
// partly valued from delayed prices, that it differs from TWS's own and which exchange rates
// TWS has not given. An empty text says nothing.
struct StripNotes {
    // "Not guarding: No link to TWS since 09:31:02": first, in red, and the levels grey.
    QString unguarded;
    // Where the last close-all left the account: "Flat: 6 positions closed (...)" in green,
    // or, in bold red, the positions still open 30 s after their closing order.
    QString closing;
    bool closingLoud = false;
    bool waiting = false;
    QString delayed;
    QString currency;
    QString mismatch;
    QString discrepancy;
    QStringList missingRates;
};

// "Waiting for the exchange rate of JPY, EUR from TWS"; "" for none.
QString MissingRatesText(const QStringList& currencies);

// Under the equity: each engaged guard's level and how far the equity is from it, or the
// time left before the close-all time, coloured as it nears; above them, in red, another
// account served than the guarded one; under them, in amber, the notes.
class LevelsStrip : public QWidget {
    Q_OBJECT
public:
    explicit LevelsStrip(QWidget* parent = nullptr);

    using Notes = StripNotes;
    static constexpr const char* kWaitingText = rules::kWaitingForAccount;

    // Shows these guards, in this order, and the notes under them; none engaged says so in
    // grey.
    void Show(const std::vector<rules::GuardDistance>& guards, const Notes& notes = {});

    // "Stop 77,500.00 USD — 1,000.00 USD (1.3 %) away", "Close all at 15:55:00 — 1:05:00
    // left"; the money without a code when `currency` is "".
    static QString Text(const rules::GuardDistance& guard, const QString& currency = {});
    static QColor Colour(rules::Nearness nearness);

    // The label of one kind of guard (hidden while that guard is not engaged).
    QLabel* Label(rules::GuardDistance::Kind kind) const;
    QLabel* NoneLabel() const { return none_; }
    // The notes' labels (hidden while they have nothing to say).
    QLabel* WaitingLabel() const { return waiting_; }
    QLabel* DelayedLabel() const { return delayed_; }
    QLabel* MismatchLabel() const { return mismatch_; }
    QLabel* UnguardedLabel() const { return unguarded_; }
    QLabel* ClosingLabel() const { return closing_; }
    QLabel* DiscrepancyLabel() const { return discrepancy_; }
    QLabel* MissingRatesLabel() const { return missingRates_; }

private:
    QGridLayout* grid_ = nullptr;
    std::array<QLabel*, 6> labels_{};
    QLabel* none_ = nullptr;
    QLabel* waiting_ = nullptr;
    QLabel* delayed_ = nullptr;
    QLabel* mismatch_ = nullptr;
    QLabel* unguarded_ = nullptr;
    QLabel* closing_ = nullptr;
    QLabel* discrepancy_ = nullptr;
    QLabel* missingRates_ = nullptr;
    std::vector<int> shownKinds_;
};

} // namespace app
