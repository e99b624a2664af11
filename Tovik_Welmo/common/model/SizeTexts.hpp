#pragma once
// How sizes and folders read everywhere they are shown. Sizes count in powers of 1024 and always
// write a point as the decimal separator.

#include <cstdint>
#include <string>

namespace welmo {

// Whole megabytes below 1 GiB ("1023 МБ", truncated), else gigabytes with one decimal ("1.5 ГБ").
std::string sizeTextMBGB(uint64_t bytes);

// "< 1 МБ" below 1 MiB (zero and negative counts too), terabytes with one decimal from 1 TiB,
// otherwise as sizeTextMBGB.
std::string sizeText(int64_t bytes);

// The name the owner knows a folder by: "macOS и непосчитанное" for "/System", "Ваша папка" for the
// home folder, "Программы" for "/Applications", "~/…" below the home folder, else the fallback.
std::string folderDisplayName(const std::string& path, const std::string& fallback);
std::string folderDisplayName(const std::string& path, const std::string& fallback, const std::string& home);

// The unit words, looked up once per process.
const std::string& unitMB();
const std::string& unitGB();
const std::string& unitTB();

} // namespace welmo
