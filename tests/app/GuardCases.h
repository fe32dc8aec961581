#pragma once

// The guards as the window tests drive them: each engaged through its page at a level
// the account has not reached, and a way to take the account past it.

#include "WindowFixture.h"

#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;

namespace app_test {

struct GuardCase {
    QString name;
    std::function<void(WindowFixture&)> engage;
    std::function<void(WindowFixture&)> cross;
    QString hit; // the operation of the journal entry its firing writes
    std::function<bool(const app::CTervaloDlg&)> engaged;
};

// "trailing stop", "profit target", "daily loss limit", "weekly loss limit", "drawdown floor"
// or "close-all-after".
GuardCase GuardNamed(const QString& name);
// The six names.
QStringList GuardNames();

// Shows the page's tab, answers the question with Yes and clicks the button.
void ClickEngage(WindowFixture& f, QWidget* page, QPushButton* button);

} // namespace app_test
