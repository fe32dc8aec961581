/*
 * Turns the engaged guards and the notes into coloured labels in a grid. The constructor creates
 * every label once, and Show then sets texts, colours and visibility on each call. It builds a
 * list of codes for the lines to be seen and lays the grid out again only when that list differs
 * from the one kept from the last layout. Guard kinds index the labels directly, so the label
 * names and the array must follow the order of the kinds.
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

// Screen readers hear what the label says now.
void SetText(QLabel* label, const QString& text) {
    // Unchanged text returns early, so repeated calls with the same values do not touch the label
    // or its accessible name.
    if (label->text() == text) return;
    label->setText(text);
    label->setAccessibleName(text);
}

} // namespace

QString MissingRatesText(const QStringList& currencies) {
    if (currencies.isEmpty()) return {};
    return QStringLiteral("Waiting for the exchange rate of ") +
           currencies.join(QStringLiteral(", ")) + QStringLiteral(" from TWS");
}

LevelsStrip::LevelsStrip(QWidget* parent) : QWidget(parent) {
    // Constructed with the strip as parent, the grid becomes its layout and is owned by it, as the
    // labels are.
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setVerticalSpacing(0);
    for (std::size_t k = 0; k < labels_.size(); ++k) {
        labels_[k] = Named(new QLabel(this), kNames[k], 0, QString());
        labels_[k]->hide();
    }
    none_ = Named(new QLabel(QStringLiteral("No guard engaged"), this), "noGuardLabel", 0,
                  QStringLiteral("No guard engaged"));
    none_->setForegroundRole(QPalette::PlaceholderText);
    grid_->addWidget(none_, 0, 0);
    // Matches what Show builds for no guards and no notes, so a first call of that sort finds the
    // grid already right and leaves it alone.
    shownKinds_ = {-1};
    // This text is fixed here. Show only places or hides the label, unlike the other notes, whose
    // texts it sets on each call.
    waiting_ = Named(new QLabel(QString::fromLatin1(kWaitingText), this), "waitingLabel", 0,
                     QString::fromLatin1(kWaitingText));
    delayed_ = Named(new QLabel(this), "delayedLabel", 0, QString());
    discrepancy_ = Named(new QLabel(this), "discrepancyLabel", 0, QString());
    missingRates_ = Named(new QLabel(this), "missingRatesLabel", 0, QString());
    mismatch_ = Named(new QLabel(this), "mismatchLabel", 0, QString());
    unguarded_ = Named(new QLabel(this), "unguardedLabel", 0, QString());
    unguarded_->setWordWrap(true);
    closing_ = Named(new QLabel(this), "closingLabel", 0, QString());
    closing_->setWordWrap(true);
    // Hidden on its own because the loop below leaves this label out: its colour and weight depend
    // on the notes and are set in Show.
    closing_->hide();
    QFont bold = unguarded_->font();
    bold.setBold(true);
    unguarded_->setFont(bold);
    for (QLabel* note : {waiting_, delayed_, discrepancy_, missingRates_, mismatch_, unguarded_}) {
        QPalette palette = note->palette();
        palette.setColor(
            QPalette::WindowText,
            Colour(note == mismatch_ || note == unguarded_ ? Nearness::AtHand : Nearness::Near));
        note->setPalette(palette);
        note->hide();
    }
}

QLabel* LevelsStrip::Label(GuardDistance::Kind kind) const {
    // The index is unchecked, so a kind must lie within the six labels.
    return labels_[static_cast<std::size_t>(kind)];
}

QColor LevelsStrip::Colour(Nearness nearness) {
    switch (nearness) {
    case Nearness::Far:
        return GainColour();
    case Nearness::Near:
        return QColor(176, 104, 0);
    default:
        // Whatever is neither Far nor Near takes the loss colour, so an unexpected value looks
        // urgent rather than calm.
        return LossColour();
    }
}

QString LevelsStrip::Text(const GuardDistance& g, const QString& currency) {
    // The blank before the code is part of the suffix, so an empty currency leaves no trailing
    // blank after the amount. The lambda below holds this string by reference, which is fine as
    // the format is used only within this call.
    const std::string code = currency.isEmpty() ? std::string() : " " + currency.toStdString();
    const StripFormat format{
        [&code](double money) { return MoneyText(money).toStdString() + code; },
        [](double percent) { return PercentText(percent).toStdString(); }};
    return QString::fromStdString(StripLine(g, format));
}

void LevelsStrip::Show(const std::vector<GuardDistance>& guards, const Notes& notes) {
    std::vector<int> kinds;
    for (const GuardDistance& g : guards)
        kinds.push_back(g.kind);
    // A kind of -1 stands for the "No guard engaged" label. It keeps the list from being empty, so
    // that line takes a cell like a guard does.
    if (kinds.empty()) kinds.push_back(-1);
    // The notes take a row each, the mismatch above the guards and the rest under them; they
    // are part of what the grid holds.
    constexpr int kUnguarded = 97, kClosing = 98, kMismatch = 99, kWaiting = 100, kDelayed = 101,
                  kDiscrepancy = 102, kMissingRates = 103;
    const QString missingRates = MissingRatesText(notes.missingRates);
    std::vector<int> shown;
    if (!notes.unguarded.isEmpty()) shown.push_back(kUnguarded);
    if (!notes.closing.isEmpty()) shown.push_back(kClosing);
    if (!notes.mismatch.isEmpty()) shown.push_back(kMismatch);
    // The kinds go in by position, so the same guards in another order also count as a change and
    // are laid out again. The codes of the notes start at 97, well clear of the kinds, which index
    // six labels.
    shown.insert(shown.end(), kinds.begin(), kinds.end());
    if (notes.waiting) shown.push_back(kWaiting);
    if (!notes.delayed.isEmpty()) shown.push_back(kDelayed);
    if (!notes.discrepancy.isEmpty()) shown.push_back(kDiscrepancy);
    if (!missingRates.isEmpty()) shown.push_back(kMissingRates);
    const auto note = [this](int which) {
        switch (which) {
        case kMismatch:
            return mismatch_;
        case kWaiting:
            return waiting_;
        case kDelayed:
            return delayed_;
        case kDiscrepancy:
            return discrepancy_;
        default:
            return missingRates_;
        }
    };
    SetText(unguarded_, notes.unguarded);
    SetText(closing_, notes.closing);
    {
        // Set on every call, outside the layout check, because the closing text can turn loud or
        // calm while the set of lines stays the same.
        QPalette palette = closing_->palette();
        palette.setColor(QPalette::WindowText,
                         notes.closingLoud ? Colour(Nearness::AtHand) : Colour(Nearness::Far));
        closing_->setPalette(palette);
        QFont font = closing_->font();
        font.setBold(notes.closingLoud);
        closing_->setFont(font);
    }
    SetText(mismatch_, notes.mismatch);
    SetText(delayed_, notes.delayed);
    SetText(discrepancy_, notes.discrepancy);
    SetText(missingRates_, missingRates);
    // The grid changes only when the set of lines does; the texts every time.
    if (shown != shownKinds_) {
        // Removing a widget from the grid neither hides nor deletes it. Without the hide, a label
        // no longer wanted would stay visible at its old place.
        for (QLabel* label : labels_) {
            grid_->removeWidget(label);
            label->hide();
        }
        for (QLabel* label : {none_, waiting_, delayed_, discrepancy_, missingRates_, mismatch_,
                              unguarded_, closing_}) {
            grid_->removeWidget(label);
            label->hide();
        }
        int row = 0;
        // The three notes above the guards each span both columns and move the row on, so the
        // guards start at the first free row, or at row 0 when there are none.
        if (!notes.unguarded.isEmpty()) {
            grid_->addWidget(unguarded_, row++, 0, 1, 2);
            unguarded_->show();
        }
        if (!notes.closing.isEmpty()) {
            grid_->addWidget(closing_, row++, 0, 1, 2);
            closing_->show();
        }
        if (!notes.mismatch.isEmpty()) {
            grid_->addWidget(mismatch_, row++, 0, 1, 2);
            mismatch_->show();
        }
        int cell = 0;
        for (int kind : kinds) {
            QLabel* label = kind < 0 ? none_ : labels_[static_cast<std::size_t>(kind)];
            // Two to a row: four guards fit a window of modest width.
            grid_->addWidget(label, row + cell / 2, cell % 2);
            label->show();
            ++cell;
        }
        // Rounds up to whole rows: three guards fill cells 0 to 2, the third alone on the second
        // row, and (3 + 1) / 2 moves on by 2, so the notes start below it.
        row += (cell + 1) / 2;
        for (int which : shown) {
            // Guard kinds and the notes already placed on top have codes below kWaiting. What
            // remains goes under the guards in the order it was added to the list.
            if (which < kWaiting) continue;
            QLabel* label = note(which);
            grid_->addWidget(label, row++, 0, 1, 2);
            label->show();
        }
        // Remembered only after the grid has been rebuilt, so the next call compares with what is
        // really laid out.
        shownKinds_ = shown;
    }
    // Runs on every call, since levels and nearness move while the lines stay the same. Only
    // WindowText is changed in each label's palette, so the grey read from PlaceholderText stays
    // intact, and the nearness colour returns once the unguarded note is empty.
    for (const GuardDistance& g : guards) {
        QLabel* label = Label(g.kind);
        SetText(label, Text(g, notes.currency));
        QPalette palette = label->palette();
        // A level nothing acts on is no comfort: grey, not green.
        palette.setColor(QPalette::WindowText, notes.unguarded.isEmpty()
                                                   ? Colour(g.nearness)
                                                   : palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }
}

} // namespace app
