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
#include <optional>
#include <utility>
#include <vector>

namespace welmo {

// A label that wraps its text. Its sizes are measured once for each text, font and width, not
// again at every layout of its window: each measure lays the whole text out. The sizes of the last
// few texts are kept, since a line's figures come back (a count that goes from 7 to 8 and back).
class WrappedLabel final : public QLabel {
  public:
    explicit WrappedLabel(const QString& text, QWidget* parent = nullptr);
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // How many times it measured its text for a height.
    int measured() const { return measured_; }

  private:
    // What a measure depends on.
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
        // A size is never below the least size, and the widest line tried is the most width.
        QSize minimum;
        int maximumWidth = 0;
        int frame = 0;
        int direction = 0;
        // A selectable text is laid out as a document, which may measure otherwise.
        int interaction = 0;
        bool operator==(const Basis&) const = default;
    };
    struct Sizes {
        Basis basis;
        std::vector<std::pair<int, int>> heights; // (width, height), the latest last
        std::optional<QSize> hint;
        std::optional<QSize> least;
    };
    Basis basis() const;
    // The sizes kept for what it shows now, made the latest.
    Sizes& sizes() const;
    // A label in this one's state whose sizes are measured afresh: a plain label keeps the sizes it
    // measured across a change of its least or most size, which would be kept here as this text's.
    QLabel& fresh() const;

    mutable std::vector<Sizes> kept_; // the latest last
    mutable std::unique_ptr<QLabel> scratch_;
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
