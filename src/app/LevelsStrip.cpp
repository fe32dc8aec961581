/*
 * Keeps one label for each kind of guard, plus one for "no guard" and two for notes, all made once
 * and then only shown, hidden, moved and recoloured. Show turns the guards and notes into a list
 * of numbers and compares it with the list laid out last; only a difference rebuilds the grid.
 * Texts and colours are then brought up to date on every call.
 */
#include "app/LevelsStrip.h"

#include "ui/MoneyText.h"
#include "ui/Named.h"

#include <QGridLayout>
#include <QLabel>

using namespace rules;
using namespace ui;

namespace app {

namespace {

// By GuardDistance::Kind.
const char* const kNames[] = {"stopDistanceLabel",       "targetDistanceLabel",
                              "dailyLossDistanceLabel",  "closeAfterTimeLabel",
                              "weeklyLossDistanceLabel", "floorDistanceLabel"};

} // namespace

LevelsStrip::LevelsStrip(QWidget* parent) : QWidget(parent) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setVerticalSpacing(0);
    // The names and labels share the index of GuardDistance::Kind, so a new kind needs an entry in
    // both arrays, at the same place.
    for (std::size_t k = 0; k < labels_.size(); ++k) {
        labels_[k] = Named(new QLabel(this), kNames[k], 0, QString());
        labels_[k]->hide();
    }
    none_ = Named(new QLabel(QStringLiteral("No guard engaged"), this), "noGuardLabel", 0,
                  QStringLiteral("No guard engaged"));
    none_->setForegroundRole(QPalette::PlaceholderText);
    grid_->addWidget(none_, 0, 0);
    // Records the layout just made, the "no guard" label alone, so a first Show without guards or
    // notes has nothing to move.
    shownKinds_ = {-1};
    waiting_ = Named(new QLabel(QString::fromLatin1(kWaitingText), this), "waitingLabel", 0,
                     QString::fromLatin1(kWaitingText));
    delayed_ = Named(new QLabel(this), "delayedLabel", 0, QString());
    for (QLabel* note : {waiting_, delayed_}) {
        QPalette palette = note->palette();
        // The notes' colour is fixed here; only the guards' labels are recoloured later.
        palette.setColor(QPalette::WindowText, Colour(Nearness::Near));
        note->setPalette(palette);
        note->hide();
    }
}

QLabel* LevelsStrip::Label(GuardDistance::Kind kind) const {
    return labels_[static_cast<std::size_t>(kind)];
}

QColor LevelsStrip::Colour(Nearness nearness) {
    switch (nearness) {
    case Nearness::Far:
        return GainColour();
    case Nearness::Near:
        return QColor(176, 104, 0);
    default:
        return LossColour();
    }
}

QString LevelsStrip::Text(const GuardDistance& g) {
    // Built once, on the first call, and reused; it hands the money and percent formats of the
    // user interface to the rules' own line builder.
    static const StripFormat format{
        [](double money) { return MoneyText(money).toStdString(); },
        [](double percent) { return PercentText(percent).toStdString(); }};
    return QString::fromStdString(StripLine(g, format));
}

void LevelsStrip::Show(const std::vector<GuardDistance>& guards, const Notes& notes) {
    std::vector<int> kinds;
    for (const GuardDistance& g : guards)
        kinds.push_back(g.kind);
    // -1 stands for "no guard" and picks none_ in the loop below.
    if (kinds.empty()) kinds.push_back(-1);
    // The notes take a row each under the guards; they are part of what the grid holds.
    constexpr int kWaiting = 100, kDelayed = 101;
    // The order counts as well: the same guards in another order give a different list and a new
    // layout.
    std::vector<int> shown = kinds;
    if (notes.waiting) shown.push_back(kWaiting);
    if (!notes.delayed.isEmpty()) shown.push_back(kDelayed);
    // The grid changes only when the set of guards does; the texts every time.
    if (shown != shownKinds_) {
        // Every label is taken out and hidden first, so one whose guard is gone does not linger in
        // an old cell.
        for (QLabel* label : labels_) {
            grid_->removeWidget(label);
            label->hide();
        }
        for (QLabel* label : {none_, waiting_, delayed_}) {
            grid_->removeWidget(label);
            label->hide();
        }
        int cell = 0;
        for (int kind : kinds) {
            QLabel* label = kind < 0 ? none_ : labels_[static_cast<std::size_t>(kind)];
            // Two to a row: four guards fit a window of modest width.
            grid_->addWidget(label, cell / 2, cell % 2);
            label->show();
            ++cell;
        }
        // The first row below the guards, rounded up: three guards fill cells 0 to 2, so the notes
        // start at row (3 + 1) / 2 = 2.
        int row = (cell + 1) / 2;
        for (int note : shown) {
            // Guard kinds and -1 lie below 100 and were placed above.
            if (note < kWaiting) continue;
            QLabel* label = note == kWaiting ? waiting_ : delayed_;
            grid_->addWidget(label, row++, 0, 1, 2);
            label->show();
        }
        shownKinds_ = shown;
    }
    // Compared first, so the label and its accessible name change only with the text.
    if (delayed_->text() != notes.delayed) {
        delayed_->setText(notes.delayed);
        delayed_->setAccessibleName(notes.delayed);
    }
    for (const GuardDistance& g : guards) {
        QLabel* label = Label(g.kind);
        const QString text = Text(g);
        if (label->text() != text) {
            label->setText(text);
            label->setAccessibleName(text);
        }
        // Set apart from the text, since the nearness is a value of its own.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Colour(g.nearness));
        label->setPalette(palette);
    }
}

} // namespace app
