#include "app/CPageTabCtrl.h"

#include "ui/Named.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionTab>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>

namespace {

constexpr int kMaxLabelChars = 63;
// The height of a 3-D border: the label area starts below it.
constexpr int kEdgeHeight = 2;

QWidget* PageOf(const QTabBar* bar, int index) {
    return bar->tabData(index).value<QWidget*>();
}

} // namespace

// Tabs of one width whose labels are drawn here: on the button face, centred, in the
// button-text colour whether current or not.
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
        const QString label = tabText(index).left(kMaxLabelChars);
        painter.save();
        painter.setBackgroundMode(Qt::TransparentMode);
        painter.fillRect(item.adjusted(kEdgeHeight, 0, -kEdgeHeight, 0), palette().button());
        painter.setPen(palette().color(QPalette::ButtonText));
        item.setTop(item.top() - kEdgeHeight);
        painter.setFont(LabelFont(label, item.width() - 4 * kEdgeHeight));
        const QString shown =
            painter.fontMetrics().elidedText(label, Qt::ElideRight, item.width() - 4 * kEdgeHeight);
        painter.drawText(item, Qt::AlignCenter | Qt::TextSingleLine, shown);
        painter.restore();
    }

protected:
    QSize tabSizeHint(int index) const override {
        // Fixed width: every tab as wide as the widest label needs, as long as all the tabs
        // fit side by side.
        QSize size = QTabBar::tabSizeHint(index);
        int widest = 0;
        for (int k = 0; k < count(); ++k)
            widest = std::max(widest, fontMetrics().horizontalAdvance(tabText(k)) + 16);
        if (count() > 0 && width() > 0) widest = std::min(widest, width() / count());
        size.setWidth(widest);
        return size;
    }

private:
    // The bar's font, made smaller (down to 7 points) until the label fits `width`.
    QFont LabelFont(const QString& label, int width) const {
        QFont f = font();
        if (f.pointSizeF() <= 0) return f; // sized in pixels: leave it
        for (qreal points = f.pointSizeF(); points > 7; points -= 0.5) {
            if (QFontMetrics(f).horizontalAdvance(label) <= width) break;
            f.setPointSizeF(points - 0.5);
        }
        return f;
    }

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

CPageTabCtrl::CPageTabCtrl(QWidget* parent) : QWidget(parent) {
    bar_ = Named(new OwnerDrawnTabBar(this), "tabBar", 0, QStringLiteral("Pages"));
    connect(bar_, &QTabBar::currentChanged, this, [this](int index) { OnSelChange(index); });
}

void CPageTabCtrl::InsertPage(QWidget* page, const QString& caption) {
    const int index = pageCount_;
    inserting_ = true;
    bar_->insertTab(index, caption);
    bar_->setTabData(index, QVariant::fromValue(page));
    inserting_ = false;
    page->setParent(this);
    page->move(kPageOrigin);
    page->setVisible(index == 0);
    ++pageCount_;
}

bool CPageTabCtrl::ActivatePage(int index) {
    const int current = bar_->currentIndex();
    if (index == current) return true;
    if (index < 0 || index >= bar_->count()) return false;
    if (QWidget* page = PageOf(bar_, current)) page->hide();
    previousTab_ = index;
    inserting_ = true;
    bar_->setCurrentIndex(index);
    inserting_ = false;
    if (QWidget* page = PageOf(bar_, index)) page->show();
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
    // Insertion and ActivatePage look after the pages themselves.
    if (inserting_) return;
    if (QWidget* page = Page(previousTab_)) page->hide();
    if (QWidget* page = Page(index)) page->show();
    previousTab_ = index;
}

void CPageTabCtrl::paintEvent(QPaintEvent*) {
    // The frame around the pages, below the tabs.
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = rect().adjusted(0, bar_->height() - 1, 0, 0);
    frame.shape = QTabBar::RoundedNorth;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

void CPageTabCtrl::resizeEvent(QResizeEvent*) {
    // The tabs end just above the pages.
    bar_->setGeometry(0, 0, width(), kPageOrigin.y() - kEdgeHeight);
}
