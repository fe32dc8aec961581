/*
 * Hands names to the accessibility layer. Relabel strips the mnemonic marks and renames the label,
 * then its buddy through SetHeardName, which secures the right interface before it sets the name.
 */
#include "ui/Named.h"

#include "ui/AccessibleControls.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>

namespace ui {

QString HeardText(QString text) {
    // "R&&D" becomes "R&D": the second ampersand moves to k and is passed over.
    for (qsizetype k = 0; k < text.size(); ++k)
        if (text[k] == QLatin1Char('&') && k + 1 < text.size()) text.remove(k, 1);
    return text;
}

void SetHeardName(QWidget* widget, const QString& name) {
    ProvideAccessibleInterface(widget);
    widget->setAccessibleName(name);
    if (auto* box = qobject_cast<QComboBox*>(widget)) {
        box->view()->setAccessibleName(name);
        if (QLineEdit* edit = box->lineEdit()) edit->setAccessibleName(name);
    }
}

void Relabel(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleName(HeardText(text));
    if (QWidget* field = label->buddy()) SetHeardName(field, HeardText(text));
}

} // namespace ui
