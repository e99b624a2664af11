#pragma once
// How sizes and folders read everywhere they are shown. Sizes count in powers of 1024 and write
// their decimals after a comma, as Russian does, whatever the locale.

#include <cstdint>
#include <string>

namespace welmo {

// Whole megabytes below 1 GiB ("1023 МБ", truncated), else gigabytes with one decimal ("1,5 ГБ").
std::string sizeTextMBGB(uint64_t bytes);

// "< 1 МБ" below 1 MiB (zero and negative counts too), terabytes with one decimal from 1 TiB,
// otherwise as sizeTextMBGB.
std::string sizeText(int64_t bytes);

// The one form of a disk's free space wherever a person compares it: "свободно 71,6 ГБ из 252,0 ГБ".
std::string freeSpaceText(int64_t freeBytes, int64_t totalBytes);
// Gigabytes with the given decimals whatever the size ("0,4 ГБ"), for figures read side by side.
std::string gigabytesText(double bytes, int decimals);
// The one form of the memory in use, each size as sizeTextMBGB writes it: "4,4 ГБ из 23,5 ГБ".
std::string memoryText(uint64_t usedBytes, uint64_t totalBytes);

// The name the owner knows a folder by: "macOS и непосчитанное" for "/System", "Ваша папка" for the
// home folder, "Программы" for "/Applications", "~/…" below the home folder, else the fallback.
std::string folderDisplayName(const std::string& path, const std::string& fallback);
std::string folderDisplayName(const std::string& path, const std::string& fallback, const std::string& home);

// The unit words, looked up once per process.
const std::string& unitMB();
const std::string& unitGB();
const std::string& unitTB();

} // namespace welmo
