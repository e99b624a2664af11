/*
 * Builds the light and dark appearances the grabs are drawn on, each a name, a panel colour and a
 * QPalette made from that colour and a text colour; looks() returns both from one static array.
 */
#pragma once
// The light and the dark panel the menu-bar, panel and chart grabs of welmo-label are drawn on.

#include <QColor>
#include <QPalette>

namespace welmo::label {

// 2^30 bytes, as a double so divisions keep their fractions.
inline constexpr double kGiB = 1073741824.0;

struct Appearance {
    const char* name;
    QColor panel;
    QPalette palette;
};

inline Appearance appearance(const char* name, QColor panel, QColor text) {
    QPalette p;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        p.setColor(role, panel);
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(role, text);
    }
    // Alternating rows stand slightly off the panel: darker on a light panel (lightness 236 for
    // light), lighter on a dark one.
    p.setColor(QPalette::AlternateBase, panel.lightness() >= 128 ? panel.darker(105) : panel.lighter(115));
    p.setColor(QPalette::Highlight, QColor(42, 110, 220));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    return {name, panel, p};
}

inline const Appearance* looks() {
    static const Appearance all[] = {appearance("light", QColor(236, 236, 236), QColor(20, 20, 20)),
                                     appearance("dark", QColor(40, 40, 43), QColor(245, 245, 245))};
    return all;
}

} // namespace welmo::label
