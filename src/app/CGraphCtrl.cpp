#include "app/CGraphCtrl.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygonF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// One floating-point conversion and nothing else that printf would read an argument for.
bool IsNumberFormat(const QString& format) {
    static const QRegularExpression one(
        QStringLiteral("^[^%]*%[-+ 0#]*[0-9]{0,2}(\\.[0-9]{1,2})?[fFeEgG][^%]*$"));
    return one.match(format).hasMatch();
}

} // namespace

CGraphCtrl::CGraphCtrl(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    curves_.emplace_back();
}

void CGraphCtrl::SetBorderStyle(int style) {
    borderStyle_ = style;
    update();
}

void CGraphCtrl::SetBackColor(const QColor& c) {
    backColor_ = c;
    update();
}

void CGraphCtrl::SetGridDivisions(short count) {
    gridDivisions_ = std::max<short>(count, 0);
    update();
}

void CGraphCtrl::SetCaption(const QString& text) {
    caption_ = text;
    update();
}

void CGraphCtrl::SetYLabelFormat(const QString& printfFormat) {
    // The labels are formatted with printf rules; anything else would read a missing argument.
    yFormat_ = IsNumberFormat(printfFormat) ? printfFormat : QStringLiteral("%g");
    update();
}

void CGraphCtrl::SetXLabelsVisible(bool visible) {
    xLabels_ = visible;
    update();
}

void CGraphCtrl::SetPlotColor(const QColor& c) {
    plotColor_ = c;
    update();
}

void CGraphCtrl::SetRange(double xFrom, double xTo, double yFrom, double yTo) {
    if (!(std::isfinite(xFrom) && std::isfinite(xTo) && std::isfinite(yFrom) &&
          std::isfinite(yTo)) ||
        xFrom >= xTo || yFrom >= yTo)
        return;
    xFrom_ = xFrom;
    xTo_ = xTo;
    setYFrom_ = yFrom;
    setYTo_ = yTo;
    Rescale();
    update();
}

void CGraphCtrl::SetAutoScaleY(bool on) {
    autoScale_ = on;
    Rescale();
    update();
}

void CGraphCtrl::Clear() {
    curves_.assign(1, Curve{});
    current_ = 0;
}

void CGraphCtrl::AddCurve() {
    curves_.emplace_back();
    current_ = curves_.size() - 1;
}

void CGraphCtrl::SetCurveColor(const QColor& c) {
    curves_[current_].color = c;
}

void CGraphCtrl::SetCurveWidth(int width) {
    curves_[current_].width = std::clamp(width, 1, 16);
}

void CGraphCtrl::AddPoint(double x, double y, short curve) {
    if (curve < 0 || static_cast<std::size_t>(curve) >= curves_.size()) return;
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    curves_[static_cast<std::size_t>(curve)].points.emplace_back(x, y);
}

void CGraphCtrl::Finish() {
    Rescale();
    update();
}

void CGraphCtrl::Rescale() {
    yFrom_ = setYFrom_;
    yTo_ = setYTo_;
    if (!autoScale_) return;
    bool any = false;
    double low = 0, high = 0;
    for (const Curve& c : curves_)
        for (const QPointF& p : c.points) {
            low = any ? std::min(low, p.y()) : p.y();
            high = any ? std::max(high, p.y()) : p.y();
            any = true;
        }
    if (!any) return;
    // A margin of 5% keeps lines at the extremes clear of the frame; a flat plot gets a
    // range of its own so it sits in the middle.
    double span = high - low;
    if (span <= 0) span = std::max(1.0, std::abs(high) * 0.01) * 2;
    const double mid = (high + low) / 2;
    yFrom_ = mid - span * 0.55;
    yTo_ = mid + span * 0.55;
}

QString CGraphCtrl::YLabel(double value) const {
    return QString::asprintf(yFormat_.toLatin1().constData(), value);
}

QRectF CGraphCtrl::PlotRect() const {
    const QFontMetrics fm(font());
    const int labelWidth =
        std::max(fm.horizontalAdvance(YLabel(yFrom_)), fm.horizontalAdvance(YLabel(yTo_)));
    const double frame = borderStyle_ != 0 ? 2 : 0;
    const double left = frame + labelWidth + 6;
    const double top = frame + (caption_.isEmpty() ? fm.height() / 2.0 : fm.height() + 2.0);
    const double bottom = frame + (xLabels_ ? fm.height() + 2.0 : fm.height() / 2.0);
    const double right = frame + 4;
    return QRectF(left, top, std::max(1.0, width() - left - right),
                  std::max(1.0, height() - top - bottom));
}

QPointF CGraphCtrl::ToPixel(double x, double y) const {
    return ToPixel(x, y, PlotRect());
}

QPointF CGraphCtrl::ToPixel(double x, double y, const QRectF& p) const {
    const double px = p.left() + (x - xFrom_) / (xTo_ - xFrom_) * p.width();
    const double py = p.bottom() - (y - yFrom_) / (yTo_ - yFrom_) * p.height();
    return {px, py};
}

void CGraphCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), backColor_);
    const QRectF plot = PlotRect();
    const QColor text = palette().color(QPalette::WindowText);

    painter.fillRect(plot, plotColor_);
    painter.setPen(QPen(plotColor_.darker(125), 1));
    for (int k = 0; k <= gridDivisions_; ++k) {
        const double x = plot.left() + plot.width() * k / std::max<int>(gridDivisions_, 1);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    for (int k = 0; k <= 4; ++k) {
        const double y = plot.top() + plot.height() * k / 4;
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    // The curves in order, so the guard levels lie over the equity.
    painter.save();
    painter.setClipRect(plot.adjusted(-1, -1, 1, 1));
    for (const Curve& c : curves_) {
        QPen pen(c.color, c.width);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        QPolygonF line;
        for (const QPointF& p : c.points)
            line << ToPixel(p.x(), p.y(), plot);
        if (line.size() == 1)
            painter.drawPoint(line.front());
        else
            painter.drawPolyline(line);
    }
    painter.restore();

    painter.setPen(text);
    const QFontMetrics fm(font());
    const double labelRight = plot.left() - 3;
    const QString top = YLabel(yTo_);
    const QString bottom = YLabel(yFrom_);
    painter.drawText(QPointF(labelRight - fm.horizontalAdvance(top), plot.top() + fm.ascent() / 2),
                     top);
    painter.drawText(QPointF(labelRight - fm.horizontalAdvance(bottom), plot.bottom()), bottom);
    if (xLabels_) {
        painter.drawText(QPointF(plot.left(), plot.bottom() + fm.ascent() + 1),
                         QString::number(xFrom_));
        const QString end = QString::number(xTo_);
        painter.drawText(
            QPointF(plot.right() - fm.horizontalAdvance(end), plot.bottom() + fm.ascent() + 1),
            end);
    }
    if (!caption_.isEmpty())
        painter.drawText(QRectF(0, 0, width(), plot.top()), Qt::AlignCenter, caption_);
    if (borderStyle_ != 0) {
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
