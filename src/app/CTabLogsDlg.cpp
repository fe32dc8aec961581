#include "app/CTabLogsDlg.h"

#include "journal/CLogFile.h"
#include "journal/JournalRow.h"
#include "ui/DialogUnits.h"
#include "ui/Named.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace ui;

namespace app {

CTabLogsDlg::CTabLogsDlg(const journal::Clock& clock, QWidget* parent)
    : QWidget(parent), clock_(clock) {
    setObjectName(QStringLiteral("logsPage"));
    setProperty("controlId", kTemplate);

    list_ = Named(new QTreeWidget(this), "logList", kLogList, QStringLiteral("Logs"));
    list_->setColumnCount(3);
    list_->setHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Operation"), QStringLiteral("Status")});
    list_->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    FitColumns();
    list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->setRootIsDecorated(false);
    list_->setSortingEnabled(false);
    list_->setFocusPolicy(Qt::StrongFocus);
    // A long status ("API Msg" texts are) is cut with an ellipsis; its column can be widened
    // and its tooltip shows it whole, and a double click copies the row.
    list_->header()->setSectionResizeMode(QHeaderView::Interactive);
    list_->setTextElideMode(Qt::ElideRight);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [](QTreeWidgetItem* item, int) {
        QGuiApplication::clipboard()->setText(RowText(*item));
    });
}

QSize CTabLogsDlg::sizeHint() const {
    // The template's page, in the font of the moment.
    return DialogUnits(this).Size(237, 55).expandedTo(minimumSizeHint());
}

void CTabLogsDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitColumns();
}

void CTabLogsDlg::FitColumns() {
    // The time column holds a whole time stamp in whatever font the desktop gives us; the
    // two others share the rest equally, so the three fill the list without scrolling
    // sideways, at any size of the page. A column the user widened keeps its width until the
    // page changes size.
    const DialogUnits du(list_);
    const int stampWidth =
        list_->fontMetrics().horizontalAdvance(QStringLiteral("12/31/08 23:59:07")) + 16;
    const int timeWidth = std::max(du.Pixels(100), stampWidth);
    const int room = list_->width() - 2 * list_->frameWidth() -
                     list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
    const int textWidth = std::max(du.Pixels(40), (room - timeWidth) / 2);
    list_->setColumnWidth(0, timeWidth);
    list_->setColumnWidth(1, textWidth);
    list_->setColumnWidth(2, textWidth);
}

QString CTabLogsDlg::RowText(const QTreeWidgetItem& row) {
    return row.text(0) + QLatin1Char('\t') + row.text(1) + QLatin1Char('\t') + row.text(2);
}

void CTabLogsDlg::AddLogRow(const std::string& operation, const std::string& status) {
    std::string time = journal::TimeStampNow(clock_);
    if (!time.empty()) time.pop_back(); // the stamp ends in a blank
    const std::vector<std::string> columns =
        journal::JournalColumns(journal::JournalLine(time, operation, status));
    auto* row = new QTreeWidgetItem;
    for (int c = 0; c < 3; ++c) {
        const QString text = QString::fromStdString(columns[static_cast<std::size_t>(c)]);
        row->setText(c, text);
        row->setToolTip(c, text);
    }
    list_->insertTopLevelItem(0, row);
}

} // namespace app
