#pragma once
// The load page's history charts: processor, memory, temperature and network as small filled line
// charts, each under a header with its current reading, and the period they cover. One painted
// widget, kept while the panel is open and fed each new sample; it repaints only when what it shows
// changed, and measures its titles and labels again only when they change.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/panel/model/LoadChartsModel.hpp"

#include <QBrush>
#include <QFont>
#include <QPen>
#include <QPolygonF>
#include <QWidget>

namespace welmo {

// The charts' colours in the theme's appearance.
QColor chartColor(const Theme& theme, ChartColor color);

class LoadCharts final : public QWidget {
  public:
    explicit LoadCharts(QWidget* parent = nullptr);

    // Shows the history and the latest snapshot; true when that changed what the charts show.
    bool setSample(const MetricHistory& history, const WelmoSnapshot& snapshot);
    const LoadChartsModel& model() const { return model_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The fonts of the titles, the readings and the labels, with the height of a line of each.
    struct Fonts {
        QFont title, value, label;
        qreal titleLine = 0, valueLine = 0, labelLine = 0;
    };
    void takeFonts();
    // Measures the titles and the labels of the marks.
    void measure();
    qreal headerHeight() const;
    qreal sectionHeight(const ChartSection& section) const;
    int contentHeight() const;
    // Paints one section from its top edge; returns its height.
    qreal paintSection(QPainter& p, const Theme& theme, const ChartSection& section, qreal titleWidth,
                       qreal top);
    qreal paintLegend(QPainter& p, const Theme& theme, qreal top);
    // One series as a line, with the area under it when `fill` is a brush.
    void plot(QPainter& p, const QRectF& area, const std::vector<ChartPoint>& series, double low, double high,
              const QPen& pen, const QBrush& fill);

    LoadChartsModel model_;
    Fonts fonts_;
    std::vector<qreal> titleWidths_;
    // The widest label of every section.
    qreal labelWidth_ = 0;
    // Reused by every line so that a repaint allocates nothing once it has grown.
    QPolygonF line_;
};

} // namespace welmo
