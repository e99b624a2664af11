#pragma once
// The load page's dials: processor and memory, disk and temperature, and network, each a half-ring
// gauge over its reading, name and detail. One painted widget, kept while the panel is open and fed
// each new snapshot; it repaints only the dials whose reading changed, and measures a text only
// when it is new.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/panel/model/LoadDialsModel.hpp"

#include <QFont>
#include <QPixmap>
#include <QWidget>
#include <array>
#include <map>
#include <string>
#include <tuple>

namespace welmo {

class LoadDials final : public QWidget {
  public:
    explicit LoadDials(QWidget* parent = nullptr);

    // Shows the snapshot; true when that changed what the dials show.
    bool setSnapshot(const WelmoSnapshot& snapshot);
    const LoadDialsModel& model() const { return model_; }
    // Where each dial stands, in the order of LoadDialsModel::rows, at the current width.
    std::vector<QRectF> dialAreas() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The reading, title and detail fonts.
    enum TextLine { reading, title, detail };
    // Every dial's column at the given width, row by row; kept for the last width asked.
    const std::vector<QRectF>& layout(int width) const;
    // The height of a dial in a column of `width`.
    qreal dialHeight(const Dial& dial, qreal width) const;
    // A text's wrapped height, nothing for no text; at least one line.
    qreal measure(const std::string& text, TextLine line, qreal width) const;
    qreal lineHeight(const std::string& text, TextLine line, qreal width) const;
    void takeFonts();
    // The zones and ticks of a dial's gauge, kept as pictures: they change with the thresholds and
    // the appearance, not with the readings.
    const QPixmap& scale(const Dial& dial, const QSizeF& area, const Theme& theme, qreal ratio);

    LoadDialsModel model_;
    std::vector<std::vector<Dial>> rows_;
    mutable int laidOutWidth_ = -1;
    mutable std::vector<QRectF> areas_;
    std::array<QFont, 3> fonts_;
    std::array<qreal, 3> oneLine_{};
    // Measured text heights by line, column width and text; the readings take few values.
    mutable std::map<std::tuple<int, qreal, std::string>, qreal> measured_;
    struct Scale {
        double warn;
        double danger;
        bool dark;
        qreal ratio;
        QSizeF area;
        QPixmap picture;
    };
    std::vector<Scale> scales_;
};

} // namespace welmo
