/*
 * Builds size, memory and folder texts from byte counts and paths, dividing by binary units and
 * formatting through decimalText or formatInteger, with the unit words fetched once through
 * localized. sizeText hands counts from 1 MiB up to 1 TiB to sizeTextMBGB. freeSpaceText and
 * memoryText each join two sizes around the same localized " из ".
 */
#include "Tovik_Welmo/common/model/SizeTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/common/model/SystemWords.hpp"
#include "core/common/Numbers.hpp"
#include "platform/Folders.hpp"

namespace welmo {

namespace {
constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr int64_t kTiB = int64_t(1) << 40;
} // namespace

const std::string& unitMB() {
    static const std::string word = localized("МБ");
    return word;
}

const std::string& unitGB() {
    static const std::string word = localized("ГБ");
    return word;
}

const std::string& unitTB() {
    static const std::string word = localized("ТБ");
    return word;
}

std::string sizeTextMBGB(uint64_t bytes) {
    if (bytes < kGiB) {
        // Integer division truncates: 1073741823 bytes reads "1023 МБ", one byte short of the
        // switch to gigabytes.
        return formatInteger(int64_t(bytes / kMiB)) + " " + unitMB();
    }
    // 1610612736 bytes is 1.5 GiB and reads "1,5 ГБ".
    return decimalText(double(bytes) / double(kGiB), 1) + " " + unitGB();
}

std::string sizeText(int64_t bytes) {
    if (bytes >= kTiB) {
        return decimalText(double(uint64_t(bytes)) / double(kTiB), 1) + " " + unitTB();
    }
    if (bytes >= int64_t(kMiB)) {
        return sizeTextMBGB(uint64_t(bytes));
    }
    return localized("< 1 МБ");
}

std::string freeSpaceText(int64_t freeBytes, int64_t totalBytes) {
    return localized("свободно ") + sizeText(freeBytes) + localized(" из ") + sizeText(totalBytes);
}

std::string gigabytesText(double bytes, int decimals) {
    return decimalText(bytes / double(kGiB), decimals) + " " + unitGB();
}

std::string memoryText(uint64_t usedBytes, uint64_t totalBytes) {
    return sizeTextMBGB(usedBytes) + localized(" из ") + sizeTextMBGB(totalBytes);
}

std::string folderDisplayName(const std::string& path, const std::string& fallback) {
    return folderDisplayName(path, fallback, platform::folders()->home());
}

std::string folderDisplayName(const std::string& path, const std::string& fallback, const std::string& home) {
    if (path == "/System") {
        return systemAtStart() + localized(" и непосчитанное");
    }
    if (path == home) {
        return localized("Ваша папка");
    }
    if (path == "/Applications") {
        return localized("Программы");
    }
    // The character after the home prefix must be '/': with home "/home/ann", "/home/ann/Music"
    // reads "~/Music" while "/home/anna" gets the fallback.
    if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/') {
        return "~" + path.substr(home.size());
    }
    return fallback;
}

} // namespace welmo
