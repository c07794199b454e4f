/*
 * Converts mail filter rules between three forms: the editor's JSON, the rule XML, and the element
 * JSON that the server reports. Both directions pass through the Rule record. Towards the server,
 * reading is strict and a single bad field rejects the whole rule. From the server, reading is
 * lenient: gaps are filled with defaults, and the record is then written as the same JSON keys
 * that the strict reader expects. The functions share no state, so the record and the output
 * string carry everything between the steps.
 */
#include "email/rules.h"

#include "email/text.h"
#include "exports.gen.h"
#include "utils/json_record.h"
#include "utils/json_walk.h"

#include <limits>

namespace plenx::mail {

std::optional<Rule> readRule(const json::Value& value) {
    json::RecordReader in(
        value, {"name", "priority", "enabled", "conditions", "conditionMatch", "actions"});
    Rule rule;
    // The chain stops at the first failed read. The half-filled rule is local and never leaves the
    // function, so callers see either a complete record or nullopt.
    if (!(in.text("name", rule.name) && in.signed32("priority", rule.priority) &&
          in.boolean("enabled", rule.enabled) && in.text("conditionMatch", rule.conditionMatch))) {
        return std::nullopt;
    }
    const json::Array* conditions = in.array("conditions");
    const json::Array* actions = in.array("actions");
    if (conditions == nullptr || actions == nullptr) {
        return std::nullopt;
    }
    for (const json::Value& item : *conditions) {
        json::RecordReader c(item, {"field", "operator", "value", "headerName"});
        RuleCondition condition;
        if (!(c.text("field", condition.field) && c.text("operator", condition.op) &&
              c.text("value", condition.value) &&
              c.optionalText("headerName", condition.headerName))) {
            // One bad condition rejects the whole rule instead of being skipped, since a filter
            // that lost a condition could match more mail than was asked for.
            return std::nullopt;
        }
        rule.conditions.push_back(std::move(condition));
    }
    for (const json::Value& item : *actions) {
        json::RecordReader a(item, {"type", "value", "flag"});
        RuleAction action;
        if (!(a.text("type", action.type) && a.optionalText("value", action.value) &&
              a.optionalText("flag", action.flag))) {
            return std::nullopt;
        }
        rule.actions.push_back(std::move(action));
    }
    return rule;
}

// Unset optional members are left out, not written as null. Writer errors are not reported here;
// the caller has to check w.ok() once the rule is written.
void writeRule(json::Writer& w, const Rule& rule) {
    w.beginObject();
    w.key("name").string(rule.name);
    w.key("priority").integer(rule.priority);
    w.key("enabled").boolean(rule.enabled);
    w.key("conditions").beginArray();
    for (const RuleCondition& c : rule.conditions) {
        w.beginObject();
        w.key("field").string(c.field);
        w.key("operator").string(c.op);
        w.key("value").string(c.value);
        if (c.headerName) {
            w.key("headerName").string(*c.headerName);
        }
        w.endObject();
    }
    w.endArray();
    w.key("conditionMatch").string(rule.conditionMatch);
    w.key("actions").beginArray();
    for (const RuleAction& a : rule.actions) {
        w.beginObject();
        w.key("type").string(a.type);
        if (a.value) {
            w.key("value").string(*a.value);
        }
        if (a.flag) {
            w.key("flag").string(*a.flag);
        }
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

namespace {

// Adds one attribute with its leading space, so calls can follow each other directly after the
// element name. Only the value is escaped; the name is written as it stands and has to be a fixed,
// valid XML name.
void attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    appendXmlEscaped(out, value);
    out += '"';
}

} // namespace

// Every value goes through the escaping, the keywords (match, field, operator, type, flag)
// included: they come from the rule editor as free text as much as the names do.
std::string ruleXml(const Rule& rule) {
    std::string out = "<rule";
    attribute(out, "name", rule.name);
    attribute(out, "priority", std::to_string(rule.priority));
    attribute(out, "enabled", rule.enabled ? "yes" : "no");
    // The start tag stays open until this point, so further attributes of the rule must be added
    // above it.
    out += "><match>";
    appendXmlEscaped(out, rule.conditionMatch);
    out += "</match>";
    for (const RuleCondition& c : rule.conditions) {
        out += "<condition";
        attribute(out, "field", c.field);
        attribute(out, "operator", c.op);
        if (c.headerName) {
            attribute(out, "headerName", *c.headerName);
        }
        out += '>';
        appendXmlEscaped(out, c.value);
        out += "</condition>";
    }
    for (const RuleAction& a : rule.actions) {
        out += "<action";
        attribute(out, "type", a.type);
        if (a.flag) {
            attribute(out, "flag", *a.flag);
        }
        out += '>';
        // The action element is written even without a value, with nothing between its tags.
        if (a.value) {
            appendXmlEscaped(out, *a.value);
        }
        out += "</action>";
    }
    out += "</rule>";
    return out;
}

namespace {

// Keeps an empty text as a present value; only a missing key or one of another kind gives nullopt.
std::optional<std::string> presentText(const json::Value& v, std::string_view key) {
    const json::Value* found = v.find(key);
    if (found == nullptr || !found->isString()) {
        return std::nullopt;
    }
    return *found->asString();
}

std::string textOr(std::string_view text, std::string_view fallback) {
    return std::string(text.empty() ? fallback : text);
}

// Takes the priority as text or as a JSON integer. Missing, unreadable or out-of-range values all
// become 0, so a caller cannot tell them from a real 0.
std::int32_t priorityOf(const json::Value* v) {
    if (v == nullptr) {
        return 0;
    }
    if (const std::string* s = v->asString()) {
        return parseSigned32(*s).value_or(0);
    }
    const auto n = v->asInt64();
    // The range test has to come before the cast: 3000000000 does not fit in 32 bits and would
    // turn into -1294967296 instead of 0.
    if (n && *n >= std::numeric_limits<std::int32_t>::min() &&
        *n <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(*n);
    }
    return 0;
}

} // namespace

Rule ruleFromElement(const json::Value& element) {
    Rule rule;
    rule.name = jsonStrOrEmpty(element, "name");
    rule.priority = priorityOf(element.find("priority"));
    if (const json::Value* enabled = element.find("enabled")) {
        const bool* b = enabled->asBool();
        const std::string* s = enabled->asString();
        // A rule is off only for a JSON false or the exact text "no", the word ruleXml writes.
        // Other values, such as "NO", "false" or the number 0, leave it on.
        rule.enabled = !((b != nullptr && !*b) || (s != nullptr && *s == "no"));
    }
    // Set before the loop because the element may have no "match" child. With several, the last
    // one counts.
    rule.conditionMatch = "all";
    for (const json::Value& child : jsonChildren(element)) {
        const std::string_view tag = jsonTagName(child);
        if (tag == "match") {
            rule.conditionMatch = textOr(jsonText(child), "all");
        } else if (tag == "condition") {
            RuleCondition c;
            c.field = textOr(jsonStr(child, {"field"}), "Subject");
            c.op = textOr(jsonStr(child, {"operator"}), "contains");
            c.value = jsonStr(child, {"value", "_text"});
            c.headerName = presentText(child, "headerName");
            rule.conditions.push_back(std::move(c));
        } else if (tag == "action") {
            RuleAction a;
            a.type = textOr(jsonStr(child, {"type", "action"}), "stop");
            const std::string_view value = jsonStr(child, {"value", "_text"});
            // An empty value counts as absent here, so writeRule drops its key, whereas an empty
            // flag is kept by presentText.
            if (!value.empty()) {
                a.value = std::string(value);
            }
            a.flag = presentText(child, "flag");
            rule.actions.push_back(std::move(a));
        }
    }
    return rule;
}

} // namespace plenx::mail

namespace plenx::exports {

std::string buildRuleXml(std::string_view ruleJson) {
    const json::Parsed parsed = json::parse(ruleJson);
    const std::optional<mail::Rule> rule = mail::readRule(parsed.value);
    return rule ? mail::ruleXml(*rule) : std::string();
}

// "{}" signals failure, not an empty rule. An object without any keys still yields a full record:
// empty name, priority 0, enabled, "all", and two empty lists.
std::string parseRule(std::string_view itemJson) {
    const json::Parsed parsed = json::parse(itemJson);
    if (!parsed.value.isObject()) {
        return "{}";
    }
    std::string out;
    json::Writer w(out);
    mail::writeRule(w, mail::ruleFromElement(parsed.value));
    if (!w.ok()) {
        return "{}";
    }
    return out;
}

} // namespace plenx::exports
