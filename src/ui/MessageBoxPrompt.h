#pragma once

#include "ui/Prompt.h"

#include <QPointer>
#include <QWidget>

namespace ui {

// The program's prompt: modal message boxes captioned "Tervalo" over `parent`. QMessageBox
// runs its own event loop, so the window's timers go on firing while the user answers.
class MessageBoxPrompt final : public Prompt {
public:
    explicit MessageBoxPrompt(QWidget* parent = nullptr) : parent_(parent) {}

    void Tell(const std::string& text) override;
    bool Ask(const std::string& text) override;
    bool Warn(const std::string& text, const std::string& go, const std::string& stay) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace ui
