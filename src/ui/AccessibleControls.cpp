/*
 * Stands in for Qt's accessibility interfaces of combo boxes and tab bars.
 * ProvideAccessibleInterface installs the factory once and discards an interface Qt had already
 * made, so the next query for that widget goes through the factory. The interfaces keep no copy of
 * names, values or selection: they read the widget at each call. Tabs are no objects, so the bar's
 * interface makes one for each tab when first asked, registers it with Qt and deletes it in its
 * own destructor.
 */
#include "ui/AccessibleControls.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QHash>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace ui {

namespace {

// A combo box: its name, then its value; the list it opens and, when it takes typing, its
// edit line as its two parts.
class ComboBoxAccessible : public QAccessibleWidget {
public:
    explicit ComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    int childCount() const override { return Box()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(Box()->view());
        if (index == 1 && Box()->isEditable())
            return QAccessible::queryAccessibleInterface(Box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child->object() == Box()->view()) return 0;
        if (Box()->isEditable() && child->object() == Box()->lineEdit()) return 1;
        return -1;
    }
    // Only the edit line is found by position. For a box that takes no typing child(1) is null,
    // and so is the answer.
    QAccessibleInterface* childAt(int x, int y) const override {
        QAccessibleInterface* edit = child(1);
        return edit != nullptr && edit->rect().contains(x, y) ? edit : nullptr;
    }
    // The box passes its focus on to the edit line, where the typing goes.
    QAccessibleInterface* focusChild() const override { return child(1); }

    // The fallback from Name to Value calls this method once more and goes no deeper, since Value
    // returns at the first test.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return Box()->isEditable() ? Box()->lineEdit()->text() : Box()->currentText();
        if (t == QAccessible::Accelerator)
            return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        QString text = QAccessibleWidget::text(t);
        // A box nobody named is known by its value, as Qt's own interface has it.
        if (t == QAccessible::Name && text.isEmpty()) text = this->text(QAccessible::Value);
        return text;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    // Both actions toggle the list: the first call opens it, the next closes it. Other action
    // names are ignored.
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) return;
        if (Box()->view()->isVisible())
            Box()->hidePopup();
        else
            Box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

// One tab of a tab bar, known by its place; it has no object of its own.
class TabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The index is fixed while the tabs may change: after an insertion or a move this interface
    // describes whichever tab now stands at that place.
    TabAccessible(QTabBar* bar, int index) : bar_(bar), index_(index) {}

    int Index() const { return index_; }

    // The cast matters because the result is a void pointer: the action interface is the second
    // base, and its address need not be that of the object.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    // With two tabs, index 2 is invalid. The other methods test this before they ask the bar about
    // the tab.
    bool isValid() const override { return bar_ != nullptr && index_ < bar_->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return bar_ != nullptr ? bar_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(bar_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QString text(QAccessible::Text t) const override {
        if (!isValid()) return QString();
        switch (t) {
        // A name set for accessibility wins over the caption, and is returned as it is, ampersands
        // included.
        case QAccessible::Name: {
            const QString name = bar_->accessibleTabName(index_);
            if (!name.isEmpty()) return name;
            // A single ampersand marks a mnemonic; "&&" is one ampersand.
            QString text = bar_->tabText(index_);
            // After a removal the next character has moved to k and is stepped over, so "A&&B"
            // becomes "A&B" and "&First" becomes "First". An ampersand at the very end stays.
            for (qsizetype k = 0; k < text.size(); ++k)
                if (text[k] == QLatin1Char('&') && k + 1 < text.size()) text.remove(k, 1);
            return text;
        }
        case QAccessible::Description:
            return bar_->tabToolTip(index_);
        case QAccessible::Help:
            return bar_->tabWhatsThis(index_);
        default:
            return QString();
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) return QRect();
        const QRect tab = bar_->tabRect(index_);
        // tabRect is in the bar's coordinates, whereas accessibility wants the screen's.
        return QRect(bar_->mapToGlobal(tab.topLeft()), tab.size());
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        // Starting from the bar's state lets a tab share what holds for the whole bar, such as
        // being disabled or hidden.
        state = parent()->state();
        state.selectable = true;
        state.selected = index_ == bar_->currentIndex();
        // The bar's focus is on its current tab.
        state.focused = state.focused && state.selected;
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (isValid() && action == pressAction()) bar_->setCurrentIndex(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Turns null when the bar is destroyed, which isValid() relies on.
    QPointer<QTabBar> bar_;
    int index_;
};

// A tab bar: its name, its tabs, then its other parts (the scroll buttons).
class TabBarAccessible : public QAccessibleWidget {
public:
    explicit TabBarAccessible(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    // Qt drops an interface along with its object, but a tab's has none, so the tabs' interfaces
    // must be deleted here.
    ~TabBarAccessible() override {
        for (const QAccessible::Id id : std::as_const(tabs_))
            QAccessible::deleteAccessibleInterface(id);
    }

    // Tabs come first: with three tabs and two other parts the count is 5, tabs at 0 to 2 and the
    // rest at 3 and 4. child() and indexOfChild() must keep this order.
    int childCount() const override { return Bar()->count() + QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0) return nullptr;
        if (index >= Bar()->count()) return QAccessibleWidget::child(index - Bar()->count());
        // An id of 0 means that no interface was made for this place yet.
        if (const QAccessible::Id id = tabs_.value(index))
            return QAccessible::accessibleInterface(id);
        auto* tab = new TabAccessible(Bar(), index);
        // The stored id makes later calls return the same interface. An entry outlives the removal
        // of its tab and serves again once a tab stands at that index.
        tabs_.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Role and parent are checked before the cast, as the bar's other parts are not
        // TabAccessible.
        if (child->role() == QAccessible::PageTab && child->parent() == this)
            return static_cast<const TabAccessible*>(child)->Index();
        const int index = QAccessibleWidget::indexOfChild(child);
        // The -1 must not be shifted: with three tabs it would become 2, the last tab.
        return index < 0 ? -1 : Bar()->count() + index;
    }
    QAccessibleInterface* focusChild() const override {
        for (int k = 0; k < Bar()->count(); ++k)
            if (child(k)->state().focused) return child(k);
        return nullptr;
    }

    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        // A bar nobody named is known by its current tab, as Qt's own interface has it.
        if (t == QAccessible::Name && text.isEmpty() && Bar()->currentIndex() >= 0)
            text = child(Bar()->currentIndex())->text(t);
        return text;
    }

private:
    QTabBar* Bar() const { return static_cast<QTabBar*>(widget()); }

    // Tab index to the id of its registered interface; mutable because the const child() fills it.
    mutable QHash<int, QAccessible::Id> tabs_;
};

// Qt asks with the object's own class name and then with those of its base classes, so subclasses
// can arrive here too. Null leaves the object to the other factories.
QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    if (className == QLatin1String("QComboBox"))
        return new ComboBoxAccessible(static_cast<QComboBox*>(object));
    if (className == QLatin1String("QTabBar"))
        return new TabBarAccessible(static_cast<QTabBar*>(object));
    return nullptr;
}

} // namespace

void ProvideAccessibleInterface(QWidget* widget) {
    // Consulted before Qt's own factories, which were installed with the application.
    static const bool installed = (QAccessible::installFactory(&Factory), true);
    (void)installed;
    if (qobject_cast<QComboBox*>(widget) == nullptr && qobject_cast<QTabBar*>(widget) == nullptr)
        return;
    // The query returns the interface already in use or has the factory make one. Only a foreign
    // one is deleted, so a pointer to a widget's interface must not be kept across this call.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
    if (made != nullptr && dynamic_cast<ComboBoxAccessible*>(made) == nullptr &&
        dynamic_cast<TabBarAccessible*>(made) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace ui
