#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QWidget>

namespace app_test {

// The controls under `root` whose text is not shown whole: a label or button smaller than
// its size hint, an edit whose text is wider than its box, a spin box smaller than it asks,
// a tab bar narrower than its tabs. Each as "objectName: size < wanted", so a failure says
// what was cut.
inline QStringList CutTexts(const QWidget* root) {
    QStringList cut;
    const auto say = [&](const QWidget* w, QSize has, QSize wants) {
        cut << QStringLiteral("%1 (%2): %3x%4 < %5x%6")
                   .arg(w->objectName(), w->metaObject()->className())
                   .arg(has.width())
                   .arg(has.height())
                   .arg(wants.width())
                   .arg(wants.height());
    };
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || w->window() != root->window()) continue;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (label->text().isEmpty()) continue;
            QSize wants = label->sizeHint();
            // A wrapping label may be narrower, as long as it is tall enough for its lines.
            if (label->wordWrap())
                wants =
                    QSize(label->minimumSizeHint().width(), label->heightForWidth(label->width()));
            if (label->width() < wants.width() || label->height() < wants.height())
                say(w, label->size(), wants);
        } else if (qobject_cast<const QAbstractButton*>(w) != nullptr) {
            if (w->width() < w->sizeHint().width() || w->height() < w->sizeHint().height())
                say(w, w->size(), w->sizeHint());
        } else if (qobject_cast<const QAbstractSpinBox*>(w) != nullptr) {
            // Its editor is sized by the box's style, a frameless edit shorter than a free
            // one would be: the box itself tells whether its text has room.
            if (w->width() < w->minimumSizeHint().width() ||
                w->height() < w->minimumSizeHint().height())
                say(w, w->size(), w->minimumSizeHint());
        } else if (qobject_cast<const QAbstractSpinBox*>(w->parentWidget()) != nullptr) {
            continue;
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
            // The text's own width plus the frame and the edit's inner margins.
            QStyleOptionFrame option;
            option.initFrom(edit);
            const int frame =
                edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
            const int wants = edit->fontMetrics().horizontalAdvance(edit->text()) + 2 * frame +
                              edit->textMargins().left() + edit->textMargins().right() + 4;
            if (edit->width() < wants || edit->height() < edit->minimumSizeHint().height())
                say(w, edit->size(), QSize(wants, edit->minimumSizeHint().height()));
        } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
            if (combo->width() < combo->minimumSizeHint().width())
                say(w, combo->size(), combo->minimumSizeHint());
        } else if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
            if (tabs->width() < tabs->sizeHint().width()) say(w, tabs->size(), tabs->sizeHint());
        }
    }
    return cut;
}

} // namespace app_test
