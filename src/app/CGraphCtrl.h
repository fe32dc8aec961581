#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace app {

// A line graph for the equity and the guard levels. The window clears it, adds curves and
// points, and finishes each update; nothing is drawn from a half-built plot because only
// Finish() repaints.
//
// With automatic scaling on (the window's choice) the y range follows the points, so the
// curve of an account worth 120000 fills the height instead of leaving the 0..100 start
// range; the x range stays as set.
class CGraphCtrl : public QWidget {
    Q_OBJECT
public:
    struct Curve {
        QColor color{Qt::black};
        int width = 1;
        std::vector<QPointF> points;
    };

    explicit CGraphCtrl(QWidget* parent = nullptr);

    // Appearance, set once.
    void SetBorderStyle(int style);                    // 0 flat, otherwise a sunken frame
    void SetBackColor(const QColor& c);                // around the plot, behind the labels
    void SetGridDivisions(short count);                // vertical grid lines across the x range
    void SetCaption(const QString& text);              // drawn above the plot when not empty
    void SetYLabelFormat(const QString& printfFormat); // for the y range's end labels
    // The text of a y value for the axis and the value under the mouse; when set it stands
    // in for the printf format.
    void SetYLabelText(std::function<QString(double)> text);
    void SetXLabelsVisible(bool visible);
    // The text of an x value (a sample's clock time, say) for the x axis's labels and the
    // value shown under the mouse; empty gives the x value itself at the axis's ends.
    void SetXLabelText(std::function<QString(double)> text);
    // The plot's own background; its grid is drawn in a darker shade of it.
    void SetPlotColor(const QColor& c);
    void SetRange(double xFrom, double xTo, double yFrom, double yTo);
    void SetAutoScaleY(bool on);

    // One update: Clear, then points, curves and their pens, then Finish.
    void Clear();                                   // one empty curve 0, current
    void AddCurve();                                // the new curve becomes current
    void SetCurveColor(const QColor& c);            // of the current curve
    void SetCurveWidth(int width);                  // of the current curve, in pixels
    void AddPoint(double x, double y, short curve); // ignored for a curve that does not exist
    void Finish();

    const std::vector<Curve>& Curves() const { return curves_; }
    // The y range in use (after automatic scaling) and where a point lands in the widget.
    double YFrom() const { return yFrom_; }
    double YTo() const { return yTo_; }
    QRectF PlotRect() const;
    QPointF ToPixel(double x, double y) const;
    // The y values the axis labels and the horizontal grid lines stand at: a few round ones.
    std::vector<double> YTicks() const;
    // What the graph says under the mouse at `pos`: the first curve's nearest point, as
    // "value at time"; empty off the plot or with no points.
    QString TextAt(QPointF pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void Rescale();
    // The mapping, for a plot area worked out once per paint.
    QPointF ToPixel(double x, double y, const QRectF& plot) const;
    QString YLabel(double value) const;

    std::vector<Curve> curves_;
    std::size_t current_ = 0;
    int borderStyle_ = 1;
    QColor backColor_{Qt::white};
    QColor plotColor_{Qt::white};
    short gridDivisions_ = 10;
    QString caption_;
    QString yFormat_ = QStringLiteral("%g");
    bool xLabels_ = true;
    std::function<QString(double)> xLabelText_;
    std::function<QString(double)> yLabelText_;
    bool autoScale_ = false;
    double xFrom_ = 0, xTo_ = 1, yFrom_ = 0, yTo_ = 1;
    double setYFrom_ = 0, setYTo_ = 1;
};

} // namespace app
