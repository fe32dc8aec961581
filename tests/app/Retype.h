#pragma once

#include <QLineEdit>
#include <QString>
#include <QTest>

// Replaces the text of an edit box as the user types it: selects all, then one key a
// character, each an edit of its own (an empty text is one Backspace).
inline void Retype(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    if (text.isEmpty()) {
        QTest::keyClick(box, Qt::Key_Backspace);
        return;
    }
    QTest::keyClicks(box, text);
}
