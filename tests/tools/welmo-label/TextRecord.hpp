#pragma once
// Every text the views on hand would show a person: labels, buttons, fields, lists, menus and
// their shortcuts, tooltips, window titles and accessible names. With WELMO_LABEL_TEXTS naming a
// file, each picture written appends the texts of every widget that exists at that moment, one
// "PICTURE<TAB>WIDGET<TAB>TEXT" line each (line breaks inside a text written as "\n").

#include <string>

namespace welmo::label {

void recordTexts(const std::string& picture);

} // namespace welmo::label
