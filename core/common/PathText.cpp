#include "core/common/PathText.hpp"

#include <vector>

namespace welmo {

std::string standardPath(std::string_view path, std::string_view base) {
    if (path.empty()) {
        return {};
    }
    std::vector<std::string_view> parts;
    auto take = [&](std::string_view text) {
        size_t i = 0;
        while (i <= text.size()) {
            size_t slash = text.find('/', i);
            if (slash == std::string_view::npos) {
                slash = text.size();
            }
            std::string_view part = text.substr(i, slash - i);
            if (part == "..") {
                if (!parts.empty()) {
                    parts.pop_back();
                }
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            i = slash + 1;
        }
    };
    if (path.front() != '/') {
        take(base);
    }
    take(path);
    std::string out;
    for (auto part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

std::string_view lastComponent(std::string_view path) {
    if (path == "/") {
        return path;
    }
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isWithin(std::string_view path, std::string_view folder) {
    if (path.substr(0, folder.size()) != folder) {
        return false;
    }
    return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

} // namespace welmo
