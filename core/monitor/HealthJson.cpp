#include "core/monitor/Health.hpp"

namespace welmo {

using welmo::json::put;
using welmo::json::required;

void to_json(welmo::json::Value& j, const Health::Deduction& d) {
    j = welmo::json::Value::object();
    put(j, "points", d.points);
    put(j, "reason", d.reason);
    put(j, "reasonRu", d.reasonRu);
}

void from_json(const welmo::json::Value& j, Health::Deduction& d) {
    d.points = required<int64_t>(j, "points");
    d.reason = required<std::string>(j, "reason");
    d.reasonRu = required<std::string>(j, "reasonRu");
}

void to_json(welmo::json::Value& j, const Health& h) {
    j = welmo::json::Value::object();
    put(j, "score", h.score);
    put(j, "deductions", h.deductions);
}

void from_json(const welmo::json::Value& j, Health& h) {
    h.score = required<int64_t>(j, "score");
    h.deductions = required<std::vector<Health::Deduction>>(j, "deductions");
}

} // namespace welmo
