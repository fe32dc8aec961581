/*
 * Shows each prompt as a modal message box on the stack, and blocks in exec() until the user has
 * answered.
 */
#include "ui/MessageBoxPrompt.h"

#include <QMessageBox>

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
    // Return pressed straight away answers Yes.
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

} // namespace ui
