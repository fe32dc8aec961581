#pragma once

class QWidget;

namespace ui {

// Qt announces a combo box on Linux by its current text, and a tab bar by its current tab:
// neither by the name the program gives it. Tervalo's own accessible interfaces for the two
// announce the name (the label beside the box, "Pages" for the tabs) and otherwise behave as
// Qt's, the box's value, list and edit line and the tabs' names and presses included.
//
// Makes sure `widget`, when it is a combo box or a tab bar, is served by those interfaces,
// also when Qt made one of its own for it before (a change of the box's text does).
void ProvideAccessibleInterface(QWidget* widget);

} // namespace ui
