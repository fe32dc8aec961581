#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

// Gives a control the three names it is known by: its object name (tests find it by that),
// the id of its dialog template (0 for a control the template leaves unnumbered) and its
// accessible name (screen readers and UI automation; the text of the label beside it, or
// its own text).
template <class W>
W* Named(W* widget, const QString& objectName, int controlId, const QString& accessibleName) {
    widget->setObjectName(objectName);
    if (controlId != 0) widget->setProperty("controlId", controlId);
    widget->setAccessibleName(accessibleName);
    return widget;
}
template <class W>
W* Named(W* widget, const char* objectName, int controlId, const QString& accessibleName) {
    return Named(widget, QString::fromLatin1(objectName), controlId, accessibleName);
}

// A push button of a dialog template, named for screen readers by its own text.
inline QPushButton* TemplateButton(QWidget* parent, const QString& text, const char* objectName,
                                   int controlId) {
    return Named(new QPushButton(text, parent), objectName, controlId, text);
}

// A button whose text changes (Engage, Disengage): screen readers hear what it says now.
inline void Retitle(QPushButton* button, const QString& text) {
    button->setText(text);
    button->setAccessibleName(text);
}
