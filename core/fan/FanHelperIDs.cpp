/*
 * Builds two requirement texts from one template, one for the application's identifier and one for
 * the helper's, each ending in the quoted team constant. Each is built on its first call and kept
 * in a function-local static.
 */
#include "core/fan/FanHelperIDs.hpp"

namespace welmo::FanHelperIDs {

namespace {

std::string requirementFor(const char* identifier) {
    std::string beginning = std::string("identifier \"") + identifier +
                            "\" and anchor apple generic and certificate leaf[subject.OU] = \"";
    return beginning + teamID + "\"";
}

} // namespace

const std::string& appRequirement() {
    static const std::string text = requirementFor("com.ravek.TovikWelmo");
    return text;
}

const std::string& helperRequirement() {
    static const std::string text = requirementFor("com.ravek.TovikWelmo.FanHelper");
    return text;
}

} // namespace welmo::FanHelperIDs
