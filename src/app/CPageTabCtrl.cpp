#include "app/CPageTabCtrl.h"

#include "ui/Named.h"

#include <QLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTab>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace ui;

namespace app {

namespace {

constexpr int kMaxLabelChars = 63;
// The height of a 3-D border: the label area starts below it.
constexpr int kEdgeHeight = 2;

QWidget* PageOf(const QTabBar* bar, int index) {
    return bar->tabData(index).value<QWidget*>();
}

} // namespace

// Tabs whose labels are drawn here: on the button face, centred, in the button-text colour
// whether current or not. Each tab is as wide as its label needs, so none is ever cut.
class CPageTabCtrl::OwnerDrawnTabBar : public QTabBar {
public:
    explicit OwnerDrawnTabBar(QWidget* parent) : QTabBar(parent) {
        setDrawBase(false);
        setExpanding(false);
        setUsesScrollButtons(false);
        setElideMode(Qt::ElideNone);
    }

    void DrawItem(QPainter& painter, int index, QRect item) const {
        item.setTop(item.top() + kEdgeHeight);
        if (index < 0) return;
        painter.save();
        painter.setBackgroundMode(Qt::TransparentMode);
        painter.fillRect(item.adjusted(kEdgeHeight, 0, -kEdgeHeight, 0), palette().button());
        painter.setPen(palette().color(QPalette::ButtonText));
        item.setTop(item.top() - kEdgeHeight);
        painter.drawText(item, Qt::AlignCenter | Qt::TextSingleLine, Label(index));
        painter.restore();
    }

protected:
    QSize tabSizeHint(int index) const override {
        // The style's own room around the text, and at least the border on either side
        // that DrawItem keeps clear.
        QSize size = QTabBar::tabSizeHint(index);
        const int wanted = fontMetrics().horizontalAdvance(Label(index)) + 8 * kEdgeHeight;
        size.setWidth(std::max(size.width(), wanted));
        return size;
    }
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

private:
    QString Label(int index) const { return tabText(index).left(kMaxLabelChars); }

    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        for (int k = 0; k < count(); ++k) {
            QStyleOptionTab option;
            initStyleOption(&option, k);
            option.text.clear();
            painter.drawControl(QStyle::CE_TabBarTabShape, option);
            DrawItem(painter, k, tabRect(k));
        }
    }
};

// Every page over the same area, the hidden ones too: a page's controls have their places
// before its tab is first picked, as the window and its tests reach them there. Asks for room
// for the largest page.
class CPageTabCtrl::PageStack : public QLayout {
public:
    explicit PageStack(QWidget* area) : QLayout(area) {}
    ~PageStack() override {
        while (QLayoutItem* item = PageStack::takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }

    QSize sizeHint() const override {
        return Largest([](const QWidget* page) { return page->sizeHint(); });
    }
    QSize minimumSize() const override {
        return Largest([](const QWidget* page) {
            return page->minimumSizeHint().expandedTo(page->minimumSize());
        });
    }

    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        const QRect area = rect.marginsRemoved(contentsMargins());
        for (QLayoutItem* item : items_) {
            QWidget* page = item->widget();
            if (page == nullptr) continue;
            page->setGeometry(area);
            // A hidden page hears of its new size only once shown: lay it out now.
            if (page->isHidden() && page->layout() != nullptr) {
                page->layout()->invalidate();
                page->layout()->activate();
            }
        }
    }

private:
    template <class Hint>
    QSize Largest(Hint hint) const {
        QSize size(0, 0);
        for (const QLayoutItem* item : items_)
            if (const QWidget* page = item->widget()) size = size.expandedTo(hint(page));
        return size.grownBy(contentsMargins());
    }

    QList<QLayoutItem*> items_;
};

CPageTabCtrl::CPageTabCtrl(QWidget* parent) : QWidget(parent) {
    bar_ = Named(new OwnerDrawnTabBar(this), "tabBar", 0, QStringLiteral("Pages"));
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("tabPages"));
    pages_ = new PageStack(area);
    // Inside the frame that paintEvent draws around the pages.
    const int inset = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) + 2;
    pages_->setContentsMargins(inset, inset, inset, inset);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    layout->addWidget(area, 1);
    connect(bar_, &QTabBar::currentChanged, this, [this](int index) { OnSelChange(index); });
}

void CPageTabCtrl::InsertPage(QWidget* page, const QString& caption) {
    const int index = pageCount_;
    page->setParent(pages_->parentWidget());
    page->setVisible(index == 0);
    pages_->addWidget(page);
    bar_->insertTab(index, caption);
    bar_->setTabData(index, QVariant::fromValue(page));
    // A tab bar not yet shown keeps its new size to itself: the window's layout must ask
    // again, or it lays out the tabs at the size of none.
    bar_->updateGeometry();
    layout()->invalidate();
    ++pageCount_;
}

bool CPageTabCtrl::ActivatePage(int index) {
    if (index == bar_->currentIndex()) return true;
    if (index < 0 || index >= bar_->count()) return false;
    bar_->setCurrentIndex(index);
    return true;
}

int CPageTabCtrl::CurrentIndex() const {
    return bar_->currentIndex();
}

QWidget* CPageTabCtrl::Page(int index) const {
    if (index < 0 || index >= bar_->count()) return nullptr;
    return PageOf(bar_, index);
}

QTabBar* CPageTabCtrl::TabBar() const {
    return bar_;
}

void CPageTabCtrl::OnSelChange(int index) {
    QWidget* current = Page(index);
    if (current == nullptr) return; // a tab being inserted, its page not yet known
    for (int k = 0; k < pageCount_; ++k)
        if (QWidget* page = Page(k); page != nullptr && page != current) page->hide();
    current->show();
}

void CPageTabCtrl::paintEvent(QPaintEvent*) {
    // The frame around the pages, below the tabs.
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = rect().adjusted(0, bar_->geometry().bottom(), 0, 0);
    frame.shape = QTabBar::RoundedNorth;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

} // namespace app
