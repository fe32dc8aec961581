/*
 * Shows a BlackoutGuard's settings in a form and carries edits back to it. An edit in a text box
 * or a change of the check box runs ReadFields, which hands the form to the guard in one go or not
 * at all, so there is no separate save step. WriteFields goes the other way and finishes with a
 * ReadFields. ShowEngaged locks the inputs while the guard is engaged, and ShowChecked brings the
 * state text up to date.
 */
#include "app/BlackoutPage.h"

#include "rules/BlackoutGuard.h"
#include "rules/CalendarFetcher.h"
#include "rules/SavedValues.h"
#include "ui/FieldNotice.h"
#include "ui/Named.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace rules;
using namespace ui;

namespace app {

BlackoutPage::BlackoutPage(BlackoutGuard& guard, const AccountView& account, Prompt& prompt,
                           QWidget* parent)
    : GuardPage(guard, account, prompt, parent), guard_(guard) {
    setObjectName(QStringLiteral("blackoutPage"));
    setProperty("controlId", kTemplate);

    auto* grid = new QGridLayout(this);
    int row = 0;
    // A field takes one grid row, or two when `notice` is given, since the notice goes under its
    // box. The four calls below fill rows 0-1, 2-3, 4 and 5-6, so the check box lands on row 7.
    const auto field = [&](const QString& text, const char* name, int id, const char* bad,
                           const QString& quiet, ui::FieldNotice** notice) {
        auto* label = Named(new QLabel(text, this), (std::string(name) + "Label").c_str(), 0, text);
        auto* box = Named(new QLineEdit(this), (std::string(name) + "Box").c_str(), id, label);
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(box, row++, 1);
        if (notice != nullptr) {
            *notice =
                new FieldNotice({QString::fromLatin1(bad)},
                                QString::fromLatin1(name) + QStringLiteral("Notice"), quiet, this);
            grid->addWidget(*notice, row++, 1);
        }
        // textChanged fires for setText as well as for typing, which is why WriteFields has to
        // block signals.
        connect(box, &QLineEdit::textChanged, this, [this] { ReadFields(); });
        return box;
    };
    beforeBox = field(QStringLiteral("Minutes before each event:"), "blackoutBefore", kBeforeBox,
                      kNotMinutes, QStringLiteral("Minutes before"), &beforeNotice);
    afterBox = field(QStringLiteral("Minutes after each event:"), "blackoutAfter", kAfterBox,
                     kNotMinutes, QStringLiteral("Minutes after"), &afterNotice);
    fileBox = field(QStringLiteral("Events file (a line each, or iCalendar):"), "blackoutFile",
                    kFileBox, "", QString(), nullptr);
    urlBox = field(QStringLiteral("Calendar's URL (empty for none):"), "blackoutUrl", kUrlBox,
                   kNotHttps, QStringLiteral("Calendar's URL"), &urlNotice);
    fileBox->setPlaceholderText(QStringLiteral("2027-01-08 08:30 America/New_York Payrolls"));
    const QString close = QStringLiteral("Close every position as a blackout begins");
    closeCheck = Named(new QCheckBox(close, this), "blackoutCloseCheck", kCloseCheck, close);
    connect(closeCheck, &QCheckBox::toggled, this, [this] { ReadFields(); });
    grid->addWidget(closeCheck, row++, 0, 1, 2);
    stateLabel = Named(new QLabel(this), "blackoutState", 0, QStringLiteral("Blackouts"));
    stateLabel->setWordWrap(true);
    // This goes before the addWidget below, which lays out the inherited engageButton.
    SetEngageButton(
        TemplateButton(this, QStringLiteral("Engage"), "blackoutEngageButton", kEngageButton));
    grid->addWidget(engageButton, row++, 0, 1, 2, Qt::AlignHCenter);
    grid->addWidget(stateLabel, row++, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    // `row` is now 10, one past the last row in use, so spare height gathers under the form.
    grid->setRowStretch(row, 1);
    // Must stay last: it ends in ReadFields, which uses the boxes, the check box and the three
    // notices without a null check.
    WriteFields();
}

// Judges the three checked fields before it returns, so two wrong ones show their notices together
// and a mended one loses its notice at once.
bool BlackoutPage::ReadFields() {
    const auto minutes = [](const QLineEdit* box) {
        return ReadSavedInteger(box->text().toStdString(), 0, BlackoutGuard::kLongestMinutes);
    };
    const auto before = minutes(beforeBox);
    const auto after = minutes(afterBox);
    const std::string url = urlBox->text().trimmed().toStdString();
    // An empty URL means no calendar and skips the check; otherwise a result from UrlRefusal
    // counts as a refusal.
    const bool urlReads = url.empty() || !CalendarFetcher::UrlRefusal(url);
    beforeNotice->Say(before ? QString() : QString::fromLatin1(kNotMinutes));
    afterNotice->Say(after ? QString() : QString::fromLatin1(kNotMinutes));
    urlNotice->Say(urlReads ? QString() : QString::fromLatin1(kNotHttps));
    // One bad field holds back the whole form: with "15" before and "abc" after, the guard keeps
    // its old minutesBefore too. Until the form reads again, boxes and guard may differ.
    if (!before || !after || !urlReads) return false;
    guard_.minutesBefore = static_cast<int>(*before);
    guard_.minutesAfter = static_cast<int>(*after);
    guard_.eventsFile = fileBox->text().trimmed().toStdString();
    guard_.url = url;
    guard_.closeAtStart = closeCheck->isChecked();
    return true;
}

void BlackoutPage::WriteFields() {
    // Without the blockers the first setText would run ReadFields while the other boxes still hold
    // old text. With 30 and 60 in the guard and 5 and 10 in the boxes, writing "30" would put 10
    // into minutesAfter, and the next line would show that 10.
    const QSignalBlocker a(beforeBox), b(afterBox), c(fileBox), d(urlBox), e(closeCheck);
    beforeBox->setText(QString::number(guard_.minutesBefore));
    afterBox->setText(QString::number(guard_.minutesAfter));
    fileBox->setText(QString::fromStdString(guard_.eventsFile));
    urlBox->setText(QString::fromStdString(guard_.url));
    closeCheck->setChecked(guard_.closeAtStart);
    // The blocked signals left the notices as they were, so they are brought up to date here.
    ReadFields();
}

void BlackoutPage::ShowGuard() {
    WriteFields();
    ShowEngaged(guard_.engaged);
}

void BlackoutPage::ShowChecked() {
    // The box's enabled state serves as the record of what was last shown, so a guard that changed
    // by itself is noticed here.
    if (guard_.engaged != !beforeBox->isEnabled()) ShowEngaged(guard_.engaged);
    stateLabel->setText(QString::fromStdString(guard_.StateText()));
}

std::string BlackoutPage::EngageQuestion(const rules::EngageContext&, std::optional<double>) const {
    return "Do you want to engage the blackouts, " + guard_.LevelText({}) + "?";
}

// The inputs are set before ShowChecked is called, because ShowChecked calls back here while they
// disagree with the guard; the other order would have the two calling each other without end.
void BlackoutPage::ShowEngaged(bool engaged) {
    TitleEngageButton(engaged);
    for (QLineEdit* box : {beforeBox, afterBox, fileBox, urlBox})
        box->setEnabled(!engaged);
    closeCheck->setEnabled(!engaged);
    ShowChecked();
}

} // namespace app
