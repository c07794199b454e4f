// Mail filter rules: the `Rule` record and its XML form "rule".
#pragma once

#include "utils/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plenx::mail {

struct RuleCondition {
    std::string field;
    std::string op; // `operator` in JSON and XML
    std::string value;
    std::optional<std::string> headerName;
};

struct RuleAction {
    std::string type;
    std::optional<std::string> value;
    std::optional<std::string> flag;
};

struct Rule {
    std::string name;
    std::int32_t priority = 0;
    bool enabled = true;
    std::vector<RuleCondition> conditions;
    std::string conditionMatch;
    std::vector<RuleAction> actions;
};

// All keys required (headerName, value and flag are optional); nullopt when unreadable.
std::optional<Rule> readRule(const json::Value& value);
void writeRule(json::Writer& w, const Rule& rule);
// The "rule" element, every value escaped.
std::string ruleXml(const Rule& rule);
// A rule element as the server reports it, with the defaults for what it leaves out.
Rule ruleFromElement(const json::Value& element);

} // namespace plenx::mail
