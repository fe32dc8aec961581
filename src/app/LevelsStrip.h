#pragma once

#include "rules/GuardDistances.h"

#include <QString>
#include <QWidget>

#include <array>
#include <vector>

class QGridLayout;
class QLabel;

// Under the equity: each engaged guard's level and how far the equity is from it, or the
// time left before the close-all time, coloured as it nears.
class LevelsStrip : public QWidget {
    Q_OBJECT
public:
    explicit LevelsStrip(QWidget* parent = nullptr);

    // Shows these guards, in this order; none engaged says so in grey.
    void Show(const std::vector<GuardDistance>& guards);

    // "Stop 77,500.00 — 1,000.00 (1.3 %) away", "Close all at 15:55:00 — 1:05:00 left".
    static QString Text(const GuardDistance& guard);
    static QColor Colour(Nearness nearness);

    // The label of one kind of guard (hidden while that guard is not engaged).
    QLabel* Label(GuardDistance::Kind kind) const;
    QLabel* NoneLabel() const { return none_; }

private:
    QGridLayout* grid_ = nullptr;
    std::array<QLabel*, 4> labels_{};
    QLabel* none_ = nullptr;
    std::vector<int> shownKinds_;
};
