/*
 * Answers each machine query with a field the test sets. Every optional starts empty, while the OS
 * version and uptime have defaults, so code reading them always gets a value.
 */
#pragma once

#include "platform/MachineInfo.hpp"

namespace welmo::platform::fake {

class FakeMachineInfo final : public MachineInfo {
  public:
    std::optional<std::string> modelText;
    std::optional<std::string> brand;
    std::string os = "Test OS 1.0";
    std::optional<std::string> osNameText;
    std::optional<std::string> name;
    std::optional<int64_t> boot;
    double uptime = 100;
    std::optional<std::string> model() override { return modelText; }
    std::optional<std::string> processorBrand() override { return brand; }
    std::string osVersion() override { return os; }
    std::optional<std::string> osName() override { return osNameText; }
    std::optional<std::string> computerName() override { return name; }
    std::optional<int64_t> bootTime() override { return boot; }
    double systemUptime() override { return uptime; }
};

} // namespace welmo::platform::fake
