#pragma once

#include <QColor>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace ui {

// A label that keeps room for the longest of the texts it may come to show, in whatever
// font it has: a page laid out around it neither jumps nor cuts the text when one appears.
class RoomLabel : public QLabel {
    Q_OBJECT
public:
    RoomLabel(QStringList texts, QWidget* parent) : QLabel(parent), texts_(std::move(texts)) {}

    QSize sizeHint() const override { return WithRoom(QLabel::sizeHint()); }
    QSize minimumSizeHint() const override { return WithRoom(QLabel::minimumSizeHint()); }

private:
    QSize WithRoom(QSize size) const {
        const QMargins m = contentsMargins();
        const int extra = m.left() + m.right() + 2 * margin();
        const QFontMetrics fm = fontMetrics();
        for (const QString& text : texts_) {
            // As QLabel measures its own text, which may round a pixel wider than the advance.
            const QRect drawn = fm.boundingRect(QRect(0, 0, 4000, 4000),
                                                int(alignment()) | Qt::TextExpandTabs, text);
            const int width = std::max(drawn.width(), fm.horizontalAdvance(text));
            size.setWidth(std::max(size.width(), width + extra));
        }
        size.setHeight(std::max(size.height(), fm.height() + m.top() + m.bottom() + 2 * margin()));
        return size;
    }

    QStringList texts_;
};

// What is wrong with the entry in a field, said beside it as it is typed instead of in a
// message box that would stand between the user and the field. Empty while the entry reads.
// A screen reader hears the notice itself, or `quietName` while there is none.
class FieldNotice : public RoomLabel {
    Q_OBJECT
public:
    FieldNotice(QStringList texts, const QString& objectName, const QString& quietName,
                QWidget* parent)
        : RoomLabel(std::move(texts), parent), quietName_(quietName) {
        setObjectName(objectName);
        setAccessibleName(quietName_);
        // Red through the palette, not a style sheet: a style sheet would pin the font the
        // label had when polished, and a larger font for the page would pass it by.
        QPalette red = palette();
        red.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
        setPalette(red);
    }

    // "" clears the notice.
    void Say(const QString& text) {
        setText(text);
        setAccessibleName(text.isEmpty() ? quietName_ : text);
    }

private:
    QString quietName_;
};

// An edit box that a layout never makes too narrow for `sample` (the widest entry it is
// meant to show) in its current font.
class RoomLineEdit : public QLineEdit {
    Q_OBJECT
public:
    RoomLineEdit(const QString& sample, const QString& text, QWidget* parent)
        : QLineEdit(text, parent), sample_(sample) {}

    QSize sizeHint() const override { return WithRoom(QLineEdit::sizeHint()); }
    QSize minimumSizeHint() const override { return WithRoom(QLineEdit::minimumSizeHint()); }

private:
    QSize WithRoom(QSize size) const {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
        // The edit keeps two pixels each side of its text, and the cursor takes one more.
        const int wants = fontMetrics().horizontalAdvance(sample_) + 2 * frame +
                          textMargins().left() + textMargins().right() + 6;
        size.setWidth(std::max(size.width(), wants));
        return size;
    }

    QString sample_;
};

} // namespace ui
