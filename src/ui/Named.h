#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace ui {

// A text as screen readers say it: a single ampersand only marks a mnemonic, "&&" is one.
QString HeardText(QString text);

// Gives `widget` the name screen readers and UI automation announce it by. A combo box's list
// and edit line take the name too (a reader is in them while the box is worked), so an
// editable box is made editable before it is named.
void SetHeardName(QWidget* widget, const QString& name);

// Gives a control the three names it is known by: its object name (tests find it by that),
// the id of its dialog template (0 for a control the template leaves unnumbered) and its
// accessible name (screen readers and UI automation; the text of the label beside it, or
// its own text).
template <class W>
W* Named(W* widget, const QString& objectName, int controlId, const QString& accessibleName) {
    widget->setObjectName(objectName);
    if (controlId != 0) widget->setProperty("controlId", controlId);
    SetHeardName(widget, accessibleName);
    return widget;
}
template <class W>
W* Named(W* widget, const char* objectName, int controlId, const QString& accessibleName) {
    return Named(widget, QString::fromLatin1(objectName), controlId, accessibleName);
}

// A field named by the label beside it: the label becomes its buddy, and the field is
// announced by the label's text. A label that changes its text goes through Relabel.
template <class W>
W* Named(W* widget, const char* objectName, int controlId, QLabel* label) {
    label->setBuddy(widget);
    return Named(widget, objectName, controlId, HeardText(label->text()));
}

// A label given a new text: it and the field it names are announced by the new text.
void Relabel(QLabel* label, const QString& text);

// A push button of a dialog template, named for screen readers by its own text.
inline QPushButton* TemplateButton(QWidget* parent, const QString& text, const char* objectName,
                                   int controlId) {
    return Named(new QPushButton(text, parent), objectName, controlId, HeardText(text));
}

// A button whose text changes (Engage, Disengage): screen readers hear what it says now.
inline void Retitle(QPushButton* button, const QString& text) {
    button->setText(text);
    button->setAccessibleName(HeardText(text));
}

} // namespace ui
