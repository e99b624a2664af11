#pragma once
// Tooltips of texts that come from the disk or from AI tools: Qt takes a tooltip that looks like
// markup as rich text, so such a text is escaped and shown as written.

#include <QString>
#include <QTextDocument>
#include <string>

namespace welmo {

inline QString plainTip(const std::string& text) {
    QString q = QString::fromStdString(text);
    if (!Qt::mightBeRichText(q)) {
        return q;
    }
    return QStringLiteral("<p style=\"white-space:pre\">") + q.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace welmo
