#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QWidget>

namespace ui {

// The controls keep the arrangement of their dialog templates, which is given in dialog
// units: a quarter of the font's average character width across, an eighth of its height
// down. Converting with the font in use keeps the proportions whatever font the desktop
// gives us.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics fm(font);
        const int width = fm.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX_ = (width / 26 + 1) / 2;
        baseY_ = fm.height();
        if (baseX_ < 1) baseX_ = 1;
        if (baseY_ < 1) baseY_ = 1;
    }
    explicit DialogUnits(const QWidget* widget) : DialogUnits(widget->font()) {}

    int X(int dlu) const { return (dlu * baseX_ + 2) / 4; }
    int Y(int dlu) const { return (dlu * baseY_ + 4) / 8; }
    QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
    QSize Size(int w, int h) const { return QSize(X(w), Y(h)); }

    // A length that the templates give in pixels of their own font ("MS Shell Dlg", whose
    // average character is 6 pixels wide), for the font in use.
    int Pixels(int px) const { return (px * baseX_ + 3) / 6; }

    // Places `widget` at the template's position (x, y, w, h) in dialog units.
    void Place(QWidget* widget, int x, int y, int w, int h) const {
        widget->setGeometry(Rect(x, y, w, h));
    }

private:
    int baseX_ = 6;
    int baseY_ = 13;
};

} // namespace ui
