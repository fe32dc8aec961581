/*
 * Draws line curves over a grid with labelled axes and shows the first curve's nearest sample as a
 * tooltip. Data comes in through Clear(), AddCurve() and AddPoint(), which request no repaint;
 * Finish() then works out the y range in Rescale() and schedules one. Painting and the mouse text
 * share PlotRect() and the same range members, so the tooltip agrees with the picture. SetRange()
 * gives the base range, whose y part Rescale() replaces with the extent of the points when
 * automatic scaling is on.
 */
#include "app/CGraphCtrl.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QRegularExpression>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <utility>

namespace app {

namespace {

// One floating-point conversion and nothing else that printf would read an argument for.
bool IsNumberFormat(const QString& format) {
    // YLabel() hands the format to asprintf with a single double, so exactly one floating-point
    // conversion is let through and no other percent sign, not even a doubled one. "%.2f" passes;
    // "%d", "%s" and "%*f" do not.
    static const QRegularExpression one(
        QStringLiteral("^[^%]*%[-+ 0#]*[0-9]{0,2}(\\.[0-9]{1,2})?[fFeEgG][^%]*$"));
    return one.match(format).hasMatch();
}

// A round step (1, 2 or 5 times a power of ten) that cuts `span` into about `parts`.
double RoundStep(double span, int parts) {
    // Rounds up, so there are at most `parts` steps in the span. A span of 100 in 4 parts gives
    // raw 25 and power 10; 10 and 20 are too small, so the step is 50. The logarithm needs a
    // positive span, which YTicks() checks beforehand.
    const double raw = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    // Reached when raw is above five powers: a raw step of 60 becomes 100.
    return 10 * power;
}

} // namespace

CGraphCtrl::CGraphCtrl(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the background before a paint, so paintEvent() has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events come only while a mouse button is held, and the tooltip would
    // not follow the pointer.
    setMouseTracking(true);
    // There has to be a curve 0 from the start, because current_ already points at it and the pen
    // setters index without a check.
    curves_.emplace_back();
}

void CGraphCtrl::SetXLabelText(std::function<QString(double)> text) {
    xLabelText_ = std::move(text);
    update();
}

std::vector<double> CGraphCtrl::YTicks() const {
    const double span = yTo_ - yFrom_;
    // Written as a negated comparison so that a NaN span ends here too.
    if (!(span > 0) || !std::isfinite(span)) return {yFrom_, yTo_};
    const double step = RoundStep(span, 4);
    std::vector<double> ticks;
    // Starts at the first multiple of step inside the range: 12 to 103 gives step 50 and ticks at
    // 50 and 100. The small tolerance keeps a top tick that repeated adding has pushed just past
    // yTo_, and a value within rounding of zero is stored as plain 0. The cap of 12 ends the loop
    // even if adding step no longer changes v.
    for (double v = std::ceil(yFrom_ / step) * step; v <= yTo_ + step * 1e-9 && ticks.size() < 12;
         v += step)
        ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    return ticks;
}

QString CGraphCtrl::TextAt(QPointF pos) const {
    const QRectF plot = PlotRect();
    if (!plot.contains(pos) || curves_.empty() || curves_[0].points.empty()) return {};
    // The inverse of the x mapping in ToPixel(): halfway across a range of 0 to 60 is 30. The
    // nearest point is then judged by x alone, and the earlier one wins a tie.
    const double x = xFrom_ + (pos.x() - plot.left()) / plot.width() * (xTo_ - xFrom_);
    const QPointF* nearest = nullptr;
    for (const QPointF& p : curves_[0].points)
        if (nearest == nullptr || std::abs(p.x() - x) < std::abs(nearest->x() - x)) nearest = &p;
    const QString value = YLabel(nearest->y());
    const QString at = xLabelText_ ? xLabelText_(nearest->x()) : QString::number(nearest->x());
    return at.isEmpty() ? value : value + QStringLiteral(" at ") + at;
}

void CGraphCtrl::mouseMoveEvent(QMouseEvent* event) {
    const QString text = TextAt(event->position());
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
    QWidget::mouseMoveEvent(event);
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
    // A bad range is ignored as a whole and the previous one stays. Requiring from below to keeps
    // the divisions in ToPixel() away from zero.
    if (!(std::isfinite(xFrom) && std::isfinite(xTo) && std::isfinite(yFrom) &&
          std::isfinite(yTo)) ||
        xFrom >= xTo || yFrom >= yTo)
        return;
    xFrom_ = xFrom;
    xTo_ = xTo;
    // Kept apart from the range in use, so that turning automatic scaling off brings the requested
    // one back.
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
    // Leaves one empty curve rather than none, so current_ remains a valid index.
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
    // A NaN or infinite value would spoil the minimum and maximum taken in Rescale().
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    curves_[static_cast<std::size_t>(curve)].points.emplace_back(x, y);
}

void CGraphCtrl::Finish() {
    Rescale();
    update();
}

void CGraphCtrl::Rescale() {
    // Begins from the requested range each time, so an earlier automatic range never feeds into
    // the next. It also stands when there are no points.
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
    // A margin of 10% keeps lines at the extremes clear of the frame; a flat plot gets a
    // range of its own so it sits in the middle.
    double span = high - low;
    // A flat plot at 120000 gets 1200 * 2 = 2400, so the range becomes 118560 to 121440. At 0 the
    // minimum of 1 applies and the range is -1.2 to 1.2.
    if (span <= 0) span = std::max(1.0, std::abs(high) * 0.01) * 2;
    const double mid = (high + low) / 2;
    // 0.6 is half the span plus the 10% margin: values from 100 to 200 give 90 to 210.
    yFrom_ = mid - span * 0.6;
    yTo_ = mid + span * 0.6;
}

void CGraphCtrl::SetYLabelText(std::function<QString(double)> text) {
    yLabelText_ = std::move(text);
    update();
}

QString CGraphCtrl::YLabel(double value) const {
    if (yLabelText_) return yLabelText_(value);
    return QString::asprintf(yFormat_.toLatin1().constData(), value);
}

QRectF CGraphCtrl::PlotRect() const {
    const QFontMetrics fm(font());
    int labelWidth = 0;
    // The left margin follows the widest tick label, so a change of y range or label format can
    // move the plot sideways.
    for (double v : YTicks())
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(YLabel(v)));
    const double frame = borderStyle_ != 0 ? 2 : 0;
    const double left = frame + labelWidth + 6;
    const double top = frame + (caption_.isEmpty() ? fm.height() / 2.0 : fm.height() + 2.0);
    const double bottom = frame + (xLabels_ ? fm.height() + 2.0 : fm.height() / 2.0);
    const double right = frame + 4;
    // At least one pixel each way, because TextAt() divides by the width even in a tiny widget.
    return QRectF(left, top, std::max(1.0, width() - left - right),
                  std::max(1.0, height() - top - bottom));
}

QPointF CGraphCtrl::ToPixel(double x, double y) const {
    return ToPixel(x, y, PlotRect());
}

QPointF CGraphCtrl::ToPixel(double x, double y, const QRectF& p) const {
    const double px = p.left() + (x - xFrom_) / (xTo_ - xFrom_) * p.width();
    // Pixel rows count downwards, so larger values are subtracted from the bottom edge.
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
    // Both edges are included: 10 divisions draw 11 lines. With 0 only the left edge is drawn, and
    // the maximum below avoids dividing by zero.
    for (int k = 0; k <= gridDivisions_; ++k) {
        const double x = plot.left() + plot.width() * k / std::max<int>(gridDivisions_, 1);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    const std::vector<double> ticks = YTicks();
    for (double v : ticks) {
        const double y = ToPixel(xFrom_, v, plot).y();
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    // The curves in order, so the guard levels lie over the equity.
    painter.save();
    // The x range does not follow the points, so without the clip a curve could run over the
    // labels. The extra pixel keeps lines on the edge visible.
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
    // Lifts the clip, which would otherwise cut off the labels, caption and border drawn next.
    painter.restore();

    painter.setPen(text);
    const QFontMetrics fm(font());
    const double labelRight = plot.left() - 3;
    for (double v : ticks) {
        const QString label = YLabel(v);
        const double y = ToPixel(xFrom_, v, plot).y();
        // drawText takes the baseline, so half the ascent is added to centre the text on its grid
        // line.
        painter.drawText(QPointF(labelRight - fm.horizontalAdvance(label), y + fm.ascent() / 2.0),
                         label);
    }
    if (xLabels_) {
        const double baseline = plot.bottom() + fm.ascent() + 1;
        // The first curve's first, middle and last points by their own text, or the ends.
        std::vector<double> xs{xFrom_, xTo_};
        if (xLabelText_ && !curves_.empty() && !curves_[0].points.empty()) {
            const auto& points = curves_[0].points;
            // Five points give indexes 0, 2 and 4. With two, the middle index is already the last
            // point, so the list is cut to two; with one, it is cut to a single label.
            xs = {points.front().x(), points[points.size() / 2].x(), points.back().x()};
            if (points.size() < 3) xs.resize(points.size() == 1 ? 1 : 2);
            if (points.size() == 2) xs[1] = points.back().x();
        }
        double freeFrom = plot.left();
        for (double x : xs) {
            const QString label = xLabelText_ ? xLabelText_(x) : QString::number(x);
            if (label.isEmpty()) continue;
            const double w = fm.horizontalAdvance(label);
            const double left =
                std::clamp(ToPixel(x, yFrom_, plot).x() - w / 2, plot.left(), plot.right() - w);
            if (left < freeFrom) continue; // no label over another
            painter.drawText(QPointF(left, baseline), label);
            // Leaves a gap of 8 pixels: a label 40 wide at 100 lets the next start at 148 or
            // later.
            freeFrom = left + w + 8;
        }
    }
    if (!caption_.isEmpty())
        painter.drawText(QRectF(0, 0, width(), plot.top()), Qt::AlignCenter, caption_);
    if (borderStyle_ != 0) {
        painter.setPen(palette().color(QPalette::Dark));
        // A one-pixel outline falls one pixel beyond the rectangle's width and height, so it is
        // shrunk to stay inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

} // namespace app
