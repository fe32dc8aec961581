/*
 * Each call builds its message box on the stack, runs it with exec() until the user answers, and
 * turns the button pressed into the result.
 */
#include "ui/MessageBoxPrompt.h"

#include <QMessageBox>
#include <QPushButton>

namespace ui {

namespace {

const char* const kCaption = "Tervalo";

} // namespace

void MessageBoxPrompt::Tell(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kCaption),
                    QString::fromStdString(text), QMessageBox::Ok, parent_);
    box.exec();
}

bool MessageBoxPrompt::Ask(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kCaption),
                    QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No, parent_);
    box.setDefaultButton(QMessageBox::Yes);
    // Esc or closing the box gives No, the one button with the reject meaning here, so the result
    // is false.
    return box.exec() == QMessageBox::Yes;
}

bool MessageBoxPrompt::Warn(const std::string& text, const std::string& go,
                            const std::string& stay) {
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kCaption),
                    QString::fromStdString(text), QMessageBox::NoButton, parent_);
    QPushButton* goButton = box.addButton(QString::fromStdString(go), QMessageBox::DestructiveRole);
    QPushButton* stayButton = box.addButton(QString::fromStdString(stay), QMessageBox::RejectRole);
    // Without an explicit default Qt picks one itself, and Enter could take goButton.
    box.setDefaultButton(stayButton);
    box.setEscapeButton(stayButton);
    box.exec();
    // exec() returns no standard button value for buttons with custom texts, so the answer is told
    // by pointer; box owns both buttons and is still alive here.
    return box.clickedButton() == goButton;
}

} // namespace ui
