/*
 * Filters a program list by name through NameQuery, keeping the list's order; an empty query
 * returns a copy of the whole list.
 */
#include "core/apps/AppNameFilter.hpp"

#include "core/apps/NameQuery.hpp"

namespace welmo::Uninstall {

std::vector<App> appsNamed(const std::vector<App>& apps, std::string_view query) {
    NameQuery wanted(query);
    if (wanted.empty()) {
        return apps;
    }
    std::vector<App> out;
    for (const auto& app : apps) {
        if (wanted.matches(app.name)) {
            out.push_back(app);
        }
    }
    return out;
}

} // namespace welmo::Uninstall
