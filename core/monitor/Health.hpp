#pragma once
// The machine's health score out of 100 with the deductions that brought it down.

#include "core/common/Json.hpp"

#include <cstdint>
#include <string>
#include <vector>

struct Health {
    struct Deduction {
        int64_t points = 0;
        std::string reason;
        std::string reasonRu;
        bool operator==(const Deduction&) const = default;
    };

    int64_t score = 100;
    // Largest points first; equal points keep the order of the checks.
    std::vector<Deduction> deductions;

    bool operator==(const Health&) const = default;
};

void to_json(welmo::json::Value& j, const Health::Deduction& d);
void from_json(const welmo::json::Value& j, Health::Deduction& d);
void to_json(welmo::json::Value& j, const Health& h);
void from_json(const welmo::json::Value& j, Health& h);
