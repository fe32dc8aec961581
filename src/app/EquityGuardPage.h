#pragma once

#include "app/GuardPage.h"

#include <QString>

#include <limits>
#include <mutex>
#include <optional>
#include <string>

class QButtonGroup;
class QGridLayout;
class QLineEdit;
class QRadioButton;
namespace rules {
class EquityGuard;
}
namespace ui {
class FieldNotice;
}

namespace app {

// A tab page of an equity guard: the distance and its unit, the guard's level (read only)
// and the Engage button. Editing the distance or picking a unit shows the level for the
// equity of the moment; Engage asks first and then locks the distance and the unit until
// Disengage. The page edits the guard's own state and shows the guard's level; it keeps
// none of its own.
class EquityGuardPage : public GuardPage {
    Q_OBJECT
public:
    // Shows the guard's level in the level box while the guard is engaged; otherwise does
    // nothing, so the box keeps the level of the last edit.
    void ShowLevel();
    // The distance box edited, or a unit picked.
    void OnDistanceChanged();
    // Shows the guard as it stands (restored at start): its distance and unit and, while it
    // is engaged, its level with the controls locked.
    void ShowGuard() override;
    void ShowChecked() override { ShowLevel(); }

    // Reads distance and unit from the controls into the guard; false when the distance is
    // not a number in range, which the notice beside it then says (and clears once it reads).
    bool ReadFields() override;
    // Writes the guard's distance (in its normal form) and unit to the controls.
    virtual void WriteFields();

    QLineEdit* distanceBox = nullptr;
    // What is wrong with the distance, said under it as it is typed ("" while it reads).
    ui::FieldNotice* distanceNotice = nullptr;
    QRadioButton* baseCurrencyRadio = nullptr;
    QRadioButton* percentRadio = nullptr;
    QLineEdit* levelBox = nullptr;

protected:
    // What tells the pages apart: ids, texts and names.
    struct Template {
        int id;
        const char* pageName;
        const char* prefix; // of the radio buttons' and Engage's object names
        QString distanceLabel;
        const char* distanceLabelName;
        const char* distanceBoxName;
        int distanceBoxId;
        const char* distanceNoticeName;
        int baseRadioId;
        int percentRadioId;
        QString levelLabel;
        const char* levelLabelName;
        const char* levelBoxName;
        int levelBoxId;
        int engageId;
        const char* disengageQuestion;
    };

    // `guard`, `account` and `prompt` must outlive the page.
    EquityGuardPage(const Template& t, rules::EquityGuard& guard, const rules::AccountView& account,
                    ui::Prompt& prompt, QWidget* parent);

    std::string DisengageQuestion() const override { return template_.disengageQuestion; }
    // The level goes in the level box, where the question refers to it.
    void ShowPreview(const rules::EngageContext& context, std::optional<double> level) override;
    void ShowEngaged(bool engaged) override;

    // Places a page's own settings, laid out in `rows` grid rows, under the level and above
    // Engage; returns the first of them.
    int AddRows(int rows);
    QGridLayout* grid_ = nullptr;

private:
    static constexpr const char* kNotANumber = "Please enter a number.";

    std::string OutOfRangeText() const;
    void SetControlsEnabled(bool enabled);
    void CheckUnit(int unit);

    const Template template_;
    rules::EquityGuard& guard_;
    QButtonGroup* unitGroup_ = nullptr;
    std::recursive_mutex lock_; // the level shown after an edit and the level of the guard
};

} // namespace app
