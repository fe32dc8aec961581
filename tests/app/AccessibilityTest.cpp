// What a screen reader or UI automation finds in the window, on each tab page and in each
// dialog: every input named, and named by its label where it has one (for a button, a check
// box, a radio button or a tab, its own text).

#include "WindowFixture.h"
#include "app/CAboutDlg.h"
#include "app/CConfirmActionDlg.h"
#include "app/CFAAcctNbrDlg.h"
#include "app/COptionsDlg.h"
#include "app/CPageTabCtrl.h"
#include "app/NoticesDialog.h"
#include "ui/Named.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using namespace app;
using namespace ui;

using namespace app_test;

namespace {

// The roles of what a user types into, picks, presses or reads item by item.
bool IsInput(QAccessible::Role role) {
    switch (role) {
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::List:
    case QAccessible::PageTabList:
    case QAccessible::PageTab:
    case QAccessible::Slider:
    case QAccessible::Dial:
        return true;
    default:
        return false;
    }
}

// A control's text as it is heard: "&&" is one ampersand, a single one only marks a mnemonic.
QString Heard(const QString& text) {
    QString heard;
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (text[k] == QLatin1Char('&') && k + 1 < text.size()) ++k;
        heard += text[k];
    }
    return heard;
}

// The layout among `layout` and the layouts inside it that places `widget`.
QLayout* PlacingLayout(QLayout* layout, const QWidget* widget) {
    if (layout == nullptr) return nullptr;
    for (int k = 0; k < layout->count(); ++k) {
        QLayoutItem* item = layout->itemAt(k);
        if (item->widget() == widget) return layout;
        if (QLayout* found = PlacingLayout(item->layout(), widget)) return found;
    }
    return nullptr;
}

// What lies just before `widget`: left of it in its grid row, before it in its box, or, for a
// control placed by hand, the nearest control left of it on its line.
QWidget* Before(QWidget* widget) {
    QWidget* parent = widget->parentWidget();
    if (parent == nullptr) return nullptr;
    if (QLayout* layout = PlacingLayout(parent->layout(), widget)) {
        const int index = layout->indexOf(widget);
        if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(index, &row, &column, &rows, &columns);
            QLayoutItem* item = column > 0 ? grid->itemAtPosition(row, column - 1) : nullptr;
            return item != nullptr ? item->widget() : nullptr;
        }
        if (qobject_cast<QBoxLayout*>(layout) != nullptr && index > 0)
            return layout->itemAt(index - 1)->widget();
        return nullptr;
    }
    const QRect place = widget->geometry();
    QWidget* nearest = nullptr;
    for (QObject* child : parent->children()) {
        auto* other = qobject_cast<QWidget*>(child);
        if (other == nullptr || other == widget || other->isWindow() || other->isHidden()) continue;
        const QRect there = other->geometry();
        const int middle = there.center().y();
        if (there.right() < place.left() && middle >= place.top() && middle <= place.bottom() &&
            (nearest == nullptr || there.right() > nearest->geometry().right()))
            nearest = other;
    }
    return nearest;
}

// The label of `widget`: a label of its window whose buddy it is, or the label just before it.
QLabel* LabelOf(QWidget* widget) {
    for (QLabel* label : widget->window()->findChildren<QLabel*>())
        if (label->buddy() == widget) return label;
    auto* label = qobject_cast<QLabel*>(Before(widget));
    if (label == nullptr || label->text().isEmpty() || label->pixmap().cacheKey() != 0)
        return nullptr;
    if (label->buddy() != nullptr && label->buddy() != widget) return nullptr;
    return label;
}

// What the control must be called, or "" when any name will do (it has neither a text nor a
// label). The line edit and the list of a combo box are called as the box is.
QString ExpectedName(QAccessibleInterface* control) {
    if (control->role() == QAccessible::PageTab) {
        // A tab is no object of its own: its tab bar is the parent.
        auto* bar = qobject_cast<QTabBar*>(control->parent()->object());
        const int index = control->parent()->indexOfChild(control);
        return bar != nullptr ? Heard(bar->tabText(index)) : QString();
    }
    auto* widget = qobject_cast<QWidget*>(control->object());
    if (widget == nullptr) return QString();
    for (QObject* up = widget->parent(); up != nullptr; up = up->parent())
        if (auto* combo = qobject_cast<QComboBox*>(up)) {
            const QString boxName = ExpectedName(QAccessible::queryAccessibleInterface(combo));
            return boxName.isEmpty() ? combo->accessibleName() : boxName;
        }
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty())
        return Heard(button->text());
    if (QLabel* label = LabelOf(widget)) return Heard(label->text());
    return QString();
}

QString Describe(QAccessibleInterface* control) {
    const QObject* object = control->object();
    QString what = object != nullptr ? object->objectName() : QString();
    if (what.isEmpty() && object != nullptr)
        what = QString::fromLatin1(object->metaObject()->className());
    return QStringLiteral("%1 (role %2)").arg(what).arg(int(control->role()));
}

// Walks the accessibility tree from `control` down, keeping what it reached and every input
// whose name is missing, is its value, or is not its label's.
void Walk(QAccessibleInterface* control, QSet<QObject*>& reached, QStringList& faults) {
    reached.insert(control->object());
    const QAccessible::Role role = control->role();
    if (IsInput(role)) {
        const QString name = control->text(QAccessible::Name);
        const QString value = control->text(QAccessible::Value);
        const QString expected = ExpectedName(control);
        if (name.isEmpty())
            faults << Describe(control) + QStringLiteral(": no name");
        else if (!expected.isEmpty() && name != expected)
            faults << Describe(control) +
                          QStringLiteral(": named \"%1\", not \"%2\"").arg(name, expected);
        else if (const QWidget* widget = qobject_cast<QWidget*>(control->object());
                 widget != nullptr && role != QAccessible::PageTab &&
                 !widget->accessibleName().isEmpty() && name != widget->accessibleName())
            faults << Describe(control) + QStringLiteral(": named \"%1\", though called \"%2\"")
                                              .arg(name, widget->accessibleName());
        else if (name == value && (role == QAccessible::EditableText ||
                                   role == QAccessible::ComboBox || role == QAccessible::SpinBox))
            faults << Describe(control) + QStringLiteral(": named by its value \"%1\"").arg(name);
    }
    // The rows and cells of a table or list are its content, not controls of their own.
    if (role == QAccessible::Table || role == QAccessible::Tree || role == QAccessible::List)
        return;
    for (int k = 0; k < control->childCount(); ++k)
        if (QAccessibleInterface* child = control->child(k)) Walk(child, reached, faults);
}

// The faults under `root`, and every input of ours (the controls with an object name) that the
// tree does not reach at all.
QStringList Faults(QWidget& root) {
    QSet<QObject*> reached;
    QStringList faults;
    Walk(QAccessible::queryAccessibleInterface(&root), reached, faults);
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_")))
            continue;
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
        if (control != nullptr && IsInput(control->role()) && !reached.contains(widget))
            faults << Describe(control) + QStringLiteral(": out of the tree");
    }
    return faults;
}

// Opens a window or dialog as a user would, hands it to `inspect` while it is open, and
// closes it again.
using Inspect = std::function<void(QWidget&)>;
using Opener = std::function<void(WindowFixture&, const Inspect&)>;

// Runs `inspect` on the next modal dialog of type D, then lets `close` close it; `open` is what
// the user does to open it. False when none opened.
template <class D>
bool InDialog(const std::function<void()>& open, const Inspect& inspect,
              const std::function<void(D&)>& close) {
    bool seen = false;
    auto watch = WhenDialogOpens<D>([&](D& dialog) {
        inspect(dialog);
        seen = true;
        close(dialog);
    });
    open();
    return QTest::qWaitFor([&] { return seen && QApplication::activeModalWidget() == nullptr; },
                           kBoundMs);
}

void Click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton);
}

QPushButton* WindowButton(WindowFixture& f, const char* name) {
    return f.window->findChild<QPushButton*>(QString::fromLatin1(name));
}

struct Opening {
    const char* name;
    Opener open;
};

Opener TabPage(int index, const char* caption) {
    return [index, caption](WindowFixture& f, const Inspect& inspect) {
        QVERIFY(f.Open());
        QTabBar* bar = f.window->TabCtrl()->TabBar();
        QCOMPARE(bar->tabText(index), QString::fromLatin1(caption));
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        QCOMPARE(f.window->TabCtrl()->CurrentIndex(), index);
        inspect(*f.window->TabCtrl()->Page(index));
    };
}

const std::vector<Opening>& Openings() {
    static const std::vector<Opening> openings{
        {"main window, connected",
         [](WindowFixture& f, const Inspect& inspect) {
             QVERIFY(f.Open());
             f.Connect();
             QVERIFY(f.WaitForAccount());
             inspect(*f.window);
         }},
        {"Close All After page", TabPage(0, "Close All After")},
        {"Equity Trailing Stop page", TabPage(1, "Equity Trailing Stop")},
        {"Equity Profit Target page", TabPage(2, "Equity Profit Target")},
        {"Daily Loss Limit page", TabPage(3, "Daily Loss Limit")},
        {"Weekly Loss Limit page", TabPage(4, "Weekly Loss Limit")},
        {"Drawdown Floor page", TabPage(5, "Drawdown Floor")},
        {"Position Cap page", TabPage(6, "Position Cap")},
        {"Order Size Cap page", TabPage(7, "Order Size Cap")},
        {"Trades Per Day page", TabPage(8, "Trades Per Day")},
        {"Cooldown page", TabPage(9, "Cooldown")},
        {"Trading Hours page", TabPage(10, "Trading Hours")},
        {"Blackouts page", TabPage(11, "Blackouts")},
        {"Logs page", TabPage(12, "Logs")},
        {"Options",
         [](WindowFixture& f, const Inspect& inspect) {
             QVERIFY(f.Open());
             f.RunOptions([&](COptionsDlg& d) {
                 inspect(d);
                 Click(d.cancelButton);
             });
         }},
        {"Notices",
         [](WindowFixture& f, const Inspect& inspect) {
             QVERIFY(f.Open());
             auto watch = WhenDialogOpens<NoticesDialog>([&](NoticesDialog& d) {
                 inspect(d);
                 Click(d.buttons->button(QDialogButtonBox::Cancel));
             });
             f.RunOptions([&](COptionsDlg& d) {
                 Click(d.noticesButton);
                 Click(d.cancelButton);
             });
         }},
        {"confirmation code",
         [](WindowFixture& f, const Inspect& inspect) {
             QVERIFY(f.Open());
             f.Connect();
             QVERIFY(f.WaitForAccount());
             QVERIFY(InDialog<CConfirmActionDlg>(
                 [&] { Click(WindowButton(f, "closePositionsButton")); }, inspect,
                 [](CConfirmActionDlg& d) { Click(d.cancelButton); }));
         }},
        {"FA master account",
         [](WindowFixture& f, const Inspect& inspect) {
             f.sim.setFaLogin("DF1234567", {"DU1234568", "DU1234569"});
             QVERIFY(f.Open());
             QVERIFY(InDialog<CFAAcctNbrDlg>([&] { f.Connect(); }, inspect,
                                             [](CFAAcctNbrDlg& d) { Click(d.cancelButton); }));
         }},
        {"About",
         [](WindowFixture& f, const Inspect& inspect) {
             QVERIFY(f.Open());
             QAction* about =
                 f.window->Tray().Menu()->findChild<QAction*>(QStringLiteral("trayAbout"));
             QVERIFY(InDialog<CAboutDlg>([&] { about->trigger(); }, inspect,
                                         [](CAboutDlg& d) {
                                             Click(d.findChild<QPushButton*>(
                                                 QStringLiteral("aboutOkButton")));
                                         }));
         }},
        {"quit question",
         [](WindowFixture& f, const Inspect& inspect) {
             // The program's own message boxes rather than the scripted answers.
             TervaloSettings settings = f.Settings();
             settings.prompt = nullptr;
             f.window = std::make_unique<CTervaloDlg>(settings);
             QVERIFY(f.Show());
             QVERIFY(InDialog<QMessageBox>(
                 [&] { Click(WindowButton(f, "closeButton")); }, inspect,
                 [](QMessageBox& box) { Click(box.button(QMessageBox::No)); }));
             QVERIFY(!f.window->HasQuit());
         }},
    };
    return openings;
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void everyInputIsNamedByItsLabel_data();
    void everyInputIsNamedByItsLabel();
    void comboBoxesAndTabsWorkAsBefore();
};

void AccessibilityTest::everyInputIsNamedByItsLabel_data() {
    QTest::addColumn<int>("opening");
    for (std::size_t k = 0; k < Openings().size(); ++k)
        QTest::newRow(Openings()[k].name) << int(k);
}

void AccessibilityTest::everyInputIsNamedByItsLabel() {
    QFETCH(int, opening);
    WindowFixture f;
    bool inspected = false;
    QStringList faults;
    Openings()[std::size_t(opening)].open(f, [&](QWidget& root) {
        faults = Faults(root);
        // A label that changes its text: what it names is announced by the new text.
        for (QLabel* label : root.findChildren<QLabel*>())
            if (label->buddy() != nullptr) Relabel(label, label->text() + QStringLiteral(" 2"));
        for (const QString& fault : Faults(root))
            faults << QStringLiteral("relabelled: ") + fault;
        inspected = true;
    });
    if (QTest::currentTestFailed()) return;
    QVERIFY(inspected);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void AccessibilityTest::comboBoxesAndTabsWorkAsBefore() {
    // Named by their names now, the two still give their value, parts and actions as Qt's own
    // interfaces did, and one left unnamed is still known by its value.
    QWidget window;
    auto* label = new QLabel(QStringLiteral("Port:"), &window);
    auto* box = new QComboBox(&window);
    box->setEditable(true);
    box->addItems({QStringLiteral("TWS live (7496)"), QStringLiteral("TWS paper (7497)")});
    Named(box, "box", 0, label);
    auto* unnamed = new QComboBox(&window);
    unnamed->addItem(QStringLiteral("DU1234567"));
    auto* bar = Named(new QTabBar(&window), "bar", 0, QStringLiteral("Pages"));
    bar->addTab(QStringLiteral("&First"));
    bar->addTab(QStringLiteral("Second"));
    auto* layout = new QVBoxLayout(&window);
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(box),
                       static_cast<QWidget*>(unnamed), static_cast<QWidget*>(bar)})
        layout->addWidget(w);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kBoundMs));

    QAccessibleInterface* boxFace = QAccessible::queryAccessibleInterface(box);
    QCOMPARE(boxFace->text(QAccessible::Name), QStringLiteral("Port:"));
    box->setCurrentIndex(1);
    QCOMPARE(boxFace->text(QAccessible::Value), QStringLiteral("TWS paper (7497)"));
    QCOMPARE(boxFace->childCount(), 2);
    QCOMPARE(boxFace->focusChild()->object(), box->lineEdit());
    QCOMPARE(boxFace->indexOfChild(boxFace->child(0)), 0);
    QCOMPARE(boxFace->child(0)->object(), box->view());
    QAccessibleActionInterface* boxActions = boxFace->actionInterface();
    boxActions->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY_WITH_TIMEOUT(box->view()->isVisible(), kBoundMs);
    boxActions->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY_WITH_TIMEOUT(!box->view()->isVisible(), kBoundMs);
    QCOMPARE(QAccessible::queryAccessibleInterface(unnamed)->text(QAccessible::Name),
             QStringLiteral("DU1234567"));

    QAccessibleInterface* barFace = QAccessible::queryAccessibleInterface(bar);
    QCOMPARE(barFace->text(QAccessible::Name), QStringLiteral("Pages"));
    QAccessibleInterface* first = barFace->child(0);
    QAccessibleInterface* second = barFace->child(1);
    QCOMPARE(first->text(QAccessible::Name), QStringLiteral("First"));
    QCOMPARE(second->text(QAccessible::Name), QStringLiteral("Second"));
    QCOMPARE(second->parent(), barFace);
    QCOMPARE(barFace->indexOfChild(second), 1);
    QCOMPARE(second->rect(),
             QRect(bar->mapToGlobal(bar->tabRect(1).topLeft()), bar->tabRect(1).size()));
    QVERIFY(first->state().selected && !second->state().selected);
    second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(bar->currentIndex(), 1);
    QVERIFY(!first->state().selected && second->state().selected);
    bar->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(bar->hasFocus(), kBoundMs);
    QCOMPARE(barFace->focusChild(), second);
    bar->setAccessibleName(QString());
    QCOMPARE(barFace->text(QAccessible::Name), QStringLiteral("Second"));
}

QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
