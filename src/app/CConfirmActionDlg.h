#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
namespace ui {
class FieldNotice;
class Prompt;
} // namespace ui

namespace app {

// Stands in front of the manual emergency actions: it says what will be done, and the user
// confirms only by typing back the 6-digit number shown (from the system's secure random
// source), so that a stray click cannot flatten the account. OK is enabled once the
// entry has matched the code and stays enabled; Cancel, Esc and the close box cancel.
class CConfirmActionDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplate = 135;
    static constexpr int kCodeBox = 1002;
    static constexpr int kEntryBox = 1003;

    // An empty caption keeps the title "Confirmation Dialog"; `action` says above the code what
    // OK will do ("Close all 6 positions of DU1234567 at market"; "" says nothing). Notices go
    // through `prompt`.
    explicit CConfirmActionDlg(const std::string& caption, ui::Prompt& prompt,
                               QWidget* parent = nullptr, const std::string& action = {});

    // The code as a number, and as shown: 6 digits, leading zeros kept.
    int Code() const { return code_; }
    const QString& CodeText() const { return codeText_; }
    int Entry() const { return entry_; }

    QLabel* actionLabel = nullptr;
    QLineEdit* codeBox = nullptr;
    QLineEdit* entryBox = nullptr;
    // What is wrong with the entry, said under it as it is typed ("" while it reads).
    QLabel* entryNotice = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    void accept() override;

private:
    // Reads both boxes into the members; false (after the notice) when one is no integer.
    bool ReadBoxes();
    void OnEntryEdited();

    ui::Prompt& prompt_;
    ui::FieldNotice* notice_ = nullptr; // entryNotice, with what it may say
    QString codeText_;
    int code_ = 0;
    int entry_ = 0;
};

// A decimal integer as an edit box holds it: blanks around it, an optional sign, digits.
bool ReadWholeNumber(const std::string& text, int& value);

} // namespace app
