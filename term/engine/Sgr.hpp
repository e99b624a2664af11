#pragma once
// Select Graphic Rendition: applies the parameters of one CSI ... m to an attribute.

#include "term/engine/Attribute.hpp"
#include "term/engine/Parser.hpp"

namespace welmo::term {

// Both extended colour forms are read: 38;5;n and 38;2;r;g;b, and 38:5:n, 38:2:r:g:b and
// 38:2:space:r:g:b. Unknown parameters are skipped.
void applySgr(const Params& params, Attribute& attribute);

} // namespace welmo::term
