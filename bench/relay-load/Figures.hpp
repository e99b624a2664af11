#pragma once
// Min, median and max of a set of figures, printed on one line.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace welmo::benchload {

inline void printFigures(const std::string& what, std::vector<double> v, const char* unit) {
    if (v.empty()) {
        std::printf("%-44s (none)\n", what.c_str());
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%-44s min %9.2f  median %9.2f  max %9.2f %s\n", what.c_str(), v.front(), v[v.size() / 2],
                v.back(), unit);
}

} // namespace welmo::benchload
