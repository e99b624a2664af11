#pragma once
// Labels that keep what they measured: the panel lays its pages out again at every sample, and a
// label that measures its text anew each time costs a whole text layout.

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QString>
#include <QTextLayout>
#include <memory>
#include <utility>
#include <vector>

namespace welmo {

// A label that wraps its text. Its height for a width is measured once for each text, font and
// width, not again at every layout of its window: each measure lays the whole text out.
class WrappedLabel final : public QLabel {
  public:
    explicit WrappedLabel(const QString& text, QWidget* parent = nullptr);
    int heightForWidth(int width) const override;
    // How many times it measured its text for a height.
    int measured() const { return measured_; }

  private:
    // What a measure depends on besides the width.
    struct Basis {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        int alignment = 0;
        bool wrap = true;
        // Markup takes no room as rich text and shows as plain.
        int format = 0;
        bool operator==(const Basis&) const = default;
    };
    Basis basis() const;

    mutable Basis measuredFor_;
    mutable std::vector<std::pair<int, int>> heights_; // (width, height), the latest last
    mutable int measured_ = 0;
};

// A label on one line whose text is a changing figure. The figures of a meter come back (the same
// percentages at rest): the sizes a text asks for are kept for the last few texts, so a text seen
// again is not laid out and measured again.
// A plain text on one line is laid out once, and that one layout gives both its size and its
// drawing, as a plain label would draw it.
class FigureLabel final : public QLabel {
  public:
    explicit FigureLabel(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // How many times it measured a text.
    int measured() const { return measured_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Whether the text is one plain line drawn as it is: no margins, indent, frame, mnemonic, tab
    // or line break, left to right.
    bool plainLine() const;
    // What the sizes depend on besides the text.
    struct Basis {
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        int alignment = 0;
        bool wrap = false;
        int format = 0;
        QSize minimum;
        bool plain = false;
        bool operator==(const Basis&) const = default;
    };
    struct Sizes {
        QString text;
        QSize hint;
        QSize minimum;
        // The laid out line, for a plain line.
        std::shared_ptr<QTextLayout> layout;
        double width = 0;
        double height = 0;
    };
    Basis basis() const;
    const Sizes& sizes() const;

    mutable Basis measuredFor_;
    mutable std::vector<Sizes> kept_; // the latest last
    mutable int measured_ = 0;
};

} // namespace welmo
