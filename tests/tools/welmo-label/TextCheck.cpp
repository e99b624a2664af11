#include "tests/tools/welmo-label/TextCheck.hpp"

#include "Tovik_Welmo/maintenance/ui/DiskUsageParts.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace welmo::label {

namespace {

// The widest line of a plain text in the widget's font; rich text as a document lays it out.
int textWidth(const QWidget& w, QString text, Qt::TextFormat format) {
    text.remove(QLatin1Char('&'));
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setDefaultFont(w.font());
        document.setDocumentMargin(0);
        document.setHtml(text);
        return int(std::ceil(document.idealWidth()));
    }
    QFontMetrics metrics(w.font());
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    return widest;
}

// The height of a text's lines in the widget's font, as a document lays out rich text.
int textHeight(const QWidget& w, const QString& text, Qt::TextFormat format) {
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setDefaultFont(w.font());
        document.setDocumentMargin(0);
        document.setHtml(text);
        return int(std::ceil(document.size().height()));
    }
    QFontMetrics metrics(w.font());
    return metrics.height() * int(text.count(QLatin1Char('\n')) + 1);
}

std::string describe(const QWidget& w, const QString& text) {
    std::string name = w.objectName().isEmpty() ? "" : "#" + w.objectName().toStdString();
    return std::string(w.metaObject()->className()) + name + " \"" + text.toStdString() + "\"";
}

std::optional<std::string> labelCut(const QLabel& label) {
    if (label.text().isEmpty() || !label.pixmap().isNull()) {
        return std::nullopt;
    }
    // A label that cuts its own text to its width shows it whole or not at all.
    if (const auto* elided = dynamic_cast<const ElidedLabel*>(&label);
        elided && elided->fullText() != label.text()) {
        return describe(label, elided->fullText()) + " is elided to \"" + label.text().toStdString() + "\"";
    }
    // A name or path of any length, which the view cuts with "…" where it does not fit.
    if (label.property("welmoElides").toBool()) {
        return std::nullopt;
    }
    const QRect room =
        label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
    if (label.wordWrap()) {
        // A wrapped text needs its height at the width it has.
        int needed = label.heightForWidth(label.width());
        if (needed > label.height() + 1) {
            return describe(label, label.text()) + " needs " + std::to_string(needed) + " high, has " +
                   std::to_string(label.height());
        }
        return std::nullopt;
    }
    int needed = textWidth(label, label.text(), label.textFormat()) + std::max(0, label.indent());
    if (needed > room.width() + 1) {
        return describe(label, label.text()) + " needs " + std::to_string(needed) + " wide, has " +
               std::to_string(room.width());
    }
    // Pressed lower than its lines: they are drawn cut, or over each other.
    if (const int high = textHeight(label, label.text(), label.textFormat()); high > room.height() + 1) {
        return describe(label, label.text()) + " needs " + std::to_string(high) + " high, has " +
               std::to_string(room.height());
    }
    return std::nullopt;
}

std::optional<std::string> buttonCut(const QAbstractButton& button) {
    if (button.text().isEmpty()) {
        return std::nullopt;
    }
    const int hint = button.sizeHint().width();
    if (hint > button.width() + 1) {
        return describe(button, button.text()) + " needs " + std::to_string(hint) + " wide, has " +
               std::to_string(button.width());
    }
    // A push button's text keeps some room from its edges, whatever its style sheet says.
    if (qobject_cast<const QPushButton*>(&button) != nullptr) {
        int icon = button.icon().isNull() ? 0 : button.iconSize().width() + 4;
        int needed = textWidth(button, button.text(), Qt::PlainText) + icon + 12;
        if (needed > button.width() + 1) {
            return describe(button, button.text()) + " touches its edges: needs " + std::to_string(needed) +
                   " wide, has " + std::to_string(button.width());
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> clippedTexts(QWidget& root) {
    std::vector<std::string> found;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(&root) && w != &root) {
            continue;
        }
        std::optional<std::string> cut;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            cut = labelCut(*label);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            cut = buttonCut(*button);
        }
        if (cut) {
            found.push_back(*cut);
        }
    }
    return found;
}

void reportClippedTexts(QWidget& root, const std::string& picture) {
    for (const auto& line : clippedTexts(root)) {
        std::fprintf(stderr, "clipped: %s: %s\n", picture.c_str(), line.c_str());
    }
}

} // namespace welmo::label
