#pragma once

#include "rules/GuardDistances.h"

#include <QString>
#include <QWidget>

#include <array>
#include <vector>

class QGridLayout;
class QLabel;

namespace app {

// What the strip says below the levels: that the guards wait for the account from TWS, and
// that the equity is partly valued from delayed prices ("" when it is not).
struct StripNotes {
    bool waiting = false;
    QString delayed;
};

// Under the equity: each engaged guard's level and how far the equity is from it, or the
// time left before the close-all time, coloured as it nears; under them, in amber, whether
// the guards wait for the account and whether the equity is partly delayed.
class LevelsStrip : public QWidget {
    Q_OBJECT
public:
    explicit LevelsStrip(QWidget* parent = nullptr);

    using Notes = StripNotes;
    static constexpr const char* kWaitingText = rules::kWaitingForAccount;

    // Shows these guards, in this order, and the notes under them; none engaged says so in
    // grey.
    void Show(const std::vector<rules::GuardDistance>& guards, const Notes& notes = {});

    // "Stop 77,500.00 — 1,000.00 (1.3 %) away", "Close all at 15:55:00 — 1:05:00 left".
    static QString Text(const rules::GuardDistance& guard);
    static QColor Colour(rules::Nearness nearness);

    // The label of one kind of guard (hidden while that guard is not engaged).
    QLabel* Label(rules::GuardDistance::Kind kind) const;
    QLabel* NoneLabel() const { return none_; }
    // The notes' labels (hidden while they have nothing to say).
    QLabel* WaitingLabel() const { return waiting_; }
    QLabel* DelayedLabel() const { return delayed_; }

private:
    QGridLayout* grid_ = nullptr;
    std::array<QLabel*, 6> labels_{};
    QLabel* none_ = nullptr;
    QLabel* waiting_ = nullptr;
    QLabel* delayed_ = nullptr;
    std::vector<int> shownKinds_;
};

} // namespace app
