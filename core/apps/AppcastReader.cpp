/*
 * Parses an appcast with expat, hands element starts, ends and character data to an AppcastReader,
 * then picks the newest item this Mac may install. readAppcast wires every handler to one Parse,
 * which holds the reader, the nesting depth, the CDATA flag and the refusal flag. Any refusal
 * stops the parser and turns the whole result into nothing. The reader gathers text between events
 * and files it into the open item when an element ends; newestItem filters the items and compares
 * builds as version numbers.
 */
#include "core/apps/AppcastReader.hpp"

#include "core/apps/UnicodeTrim.hpp"
#include "core/apps/VersionComparison.hpp"

#include <expat.h>
#include <unicode/uchar.h>

namespace welmo::AppUpdates {

namespace {

// Without white space and line breaks of any script at both ends.
std::string trimmed(std::string_view text) {
    return trimmedWhere(text, [](char32_t c) { return u_isUWhiteSpace(UChar32(c)) != 0; });
}

struct Parse {
    XML_Parser xml = nullptr;
    AppcastReader reader;
    size_t depth = 0;
    bool inCdata = false;
    bool refused = false;

    // Stops the parser only on the first refusal; handlers that still run check `refused` and
    // return at once.
    void refuse() {
        if (!refused) {
            refused = true;
            XML_StopParser(xml, XML_FALSE);
        }
    }
};

Parse& parseOf(void* user) {
    return *static_cast<Parse*>(user);
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    Parse& p = parseOf(user);
    if (p.refused) {
        return;
    }
    // Counted on entry, so the first element nested below 256 open levels refuses the document.
    if (++p.depth > kMaxAppcastDepth) {
        return p.refuse();
    }
    AppcastReader::Attributes map;
    // Expat passes name and value pairs and ends the list with a null.
    for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2) {
        map.emplace(attributes[i], attributes[i + 1]);
    }
    p.reader.didStartElement(name, map);
}

void XMLCALL onEnd(void* user, const XML_Char* name) {
    Parse& p = parseOf(user);
    if (p.refused) {
        return;
    }
    --p.depth;
    p.reader.didEndElement(name);
}

void XMLCALL onText(void* user, const XML_Char* s, int length) {
    Parse& p = parseOf(user);
    // Text of a CDATA section is its own event, which the reader does not take.
    if (!p.refused && !p.inCdata) {
        p.reader.foundCharacters(std::string_view(s, size_t(length)));
    }
}

void XMLCALL onCdataStart(void* user) {
    parseOf(user).inCdata = true;
}
void XMLCALL onCdataEnd(void* user) {
    parseOf(user).inCdata = false;
}

// A feed needs no document type; refusing any keeps entity declarations, their expansion and
// external entities out.
void XMLCALL onDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    parseOf(user).refuse();
}
void XMLCALL onEntity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
    parseOf(user).refuse();
}
void XMLCALL onSkippedEntity(void* user, const XML_Char*, int) {
    parseOf(user).refuse();
}

} // namespace

void AppcastReader::didStartElement(std::string_view name, const Attributes& attributes) {
    // Text before a child element is dropped, and each child's end clears it too, so only text
    // after the last child counts: "<x>a<y/>b</x>" gives "b".
    text_.clear();
    if (name == "item") {
        // Starting an item discards one still open, so nested or unclosed items keep only the
        // latest.
        item_ = Item{}; // an item left open is dropped
    } else if (name == "enclosure" && item_ && !attributes.empty()) {
        // Enclosure attributes and sparkle elements write the same fields, so whichever comes
        // later in the item wins.
        if (auto it = attributes.find("sparkle:version"); it != attributes.end()) {
            item_->build = it->second;
        }
        if (auto it = attributes.find("sparkle:shortVersionString"); it != attributes.end()) {
            item_->shortVersion = it->second;
        }
    }
}

void AppcastReader::foundCharacters(std::string_view characters) {
    text_ += characters;
}

void AppcastReader::didEndElement(std::string_view name) {
    // Taken and cleared on every end, so text never carries over into the next element.
    std::string value = trimmed(text_);
    text_.clear();
    // An item end with no open item adds nothing.
    if (name == "item") {
        if (item_) {
            items_.push_back(std::move(*item_));
            item_.reset();
        }
        return;
    }
    // Elements outside any item are ignored.
    if (!item_) {
        return;
    }
    // An empty or all-space element leaves an earlier value in place.
    if (!value.empty()) {
        if (name == "sparkle:version") {
            item_->build = value;
        } else if (name == "sparkle:shortVersionString") {
            item_->shortVersion = value;
        } else if (name == "sparkle:releaseNotesLink") {
            item_->notes = value;
        } else if (name == "sparkle:minimumSystemVersion") {
            item_->minimumOS = value;
        }
    }
    // A channel element marks the item even when it is empty, which keeps the item out of
    // newestItem.
    if (name == "sparkle:channel") {
        item_->onChannel = true;
    }
}

std::optional<std::vector<AppcastReader::Item>> readAppcast(std::string_view data) {
    // Checked before the parser exists; the limit also keeps the size within the int that
    // XML_Parse takes.
    if (data.size() > kMaxAppcastBytes) {
        return std::nullopt;
    }
    Parse p;
    p.xml = XML_ParserCreate(nullptr);
    if (!p.xml) {
        return std::nullopt;
    }
    XML_SetUserData(p.xml, &p);
    // Parameter entities are never read, so no external subset is fetched.
    XML_SetParamEntityParsing(p.xml, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(p.xml, onStart, onEnd);
    XML_SetCharacterDataHandler(p.xml, onText);
    XML_SetCdataSectionHandler(p.xml, onCdataStart, onCdataEnd);
    XML_SetStartDoctypeDeclHandler(p.xml, onDoctype);
    XML_SetEntityDeclHandler(p.xml, onEntity);
    XML_SetSkippedEntityHandler(p.xml, onSkippedEntity);
    // The whole document goes in one call, marked final.
    auto status = XML_Parse(p.xml, data.data(), int(data.size()), XML_TRUE);
    // Freed before the status is judged, so no path leaks the parser.
    XML_ParserFree(p.xml);
    // A parse error or a refusal both give nothing, never a partial list.
    if (status != XML_STATUS_OK || p.refused) {
        return std::nullopt;
    }
    return p.reader.items();
}

std::optional<SparkleItem> newestItem(std::string_view data, SystemVersion system) {
    auto items = readAppcast(data);
    if (!items) {
        return std::nullopt;
    }
    // The configured system as version numbers, measured once against every item's minimum.
    const auto running = versionNumbers(systemVersionText(system));
    const AppcastReader::Item* choice = nullptr;
    // Each build is read once: a feed may hold one huge build and many items to measure against it.
    std::vector<uint32_t> choiceBuild;
    for (const auto& item : *items) {
        if (item.onChannel || item.build.empty()) {
            continue;
        }
        // An item whose minimum system is newer than the configured one is left out; items without
        // a minimum pass.
        if (item.minimumOS && isNewerNumbers(versionNumbers(*item.minimumOS), running)) {
            continue;
        }
        auto build = versionNumbers(item.build);
        // Strictly newer replaces the choice, so of equal builds the earlier item stays.
        if (!choice || isNewerNumbers(build, choiceBuild)) {
            // Points into `*items`, which lives until the return below.
            choice = &item;
            choiceBuild = std::move(build);
        }
    }
    if (!choice) {
        return std::nullopt;
    }
    return SparkleItem{choice->build, choice->shortVersion, choice->notes, choice->minimumOS};
}

} // namespace welmo::AppUpdates
