#pragma once

// Answers message boxes from a script, and keeps what was told and asked.

#include "ui/Prompt.h"

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class ScriptedPrompt final : public ui::Prompt {
public:
    std::deque<bool> answers; // Yes is true; an empty script answers No
    std::vector<std::string> told;
    std::vector<std::string> asked;
    // Runs while a box is "open", as the user would take time to answer.
    std::function<void()> whileOpen;

    void Tell(const std::string& text) override {
        told.push_back(text);
        if (whileOpen) whileOpen();
    }
    // The buttons of each warning, go then stay.
    std::vector<std::pair<std::string, std::string>> warned;
    bool Warn(const std::string& text, const std::string& go, const std::string& stay) override {
        warned.emplace_back(go, stay);
        return Ask(text);
    }
    bool Ask(const std::string& text) override {
        asked.push_back(text);
        if (whileOpen) whileOpen();
        if (answers.empty()) return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
};
