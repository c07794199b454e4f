// Calls engine exports by name for test scripts written in other languages, one call per line:
//
//   stdin:   {"call": "buildMimeMessage", "args": ["{…}", "b1"], "clock": 1700000000000}
//   stdout:  {"text": "To: …"}   or {"bool": true}, {"count": 3}, {"void": null}, {"error": "…"}
//
// "clock" is optional and pins the host clock for that call. Arguments are strings for text
// arguments and integers for i32/u32 ones, in the export's order, as in the fixture tables.
#include "utils/host.h"
#include "utils/json.h"
#include "utils/registry.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

using plenx::json::Value;
namespace registry = plenx::registry;

std::string errorLine(std::string_view message) {
    std::string out = "{\"error\":";
    plenx::json::appendQuoted(out, message);
    out += '}';
    return out;
}

std::string answer(const std::string& line) {
    const plenx::json::Parsed request = plenx::json::parse(line);
    if (!request.ok()) {
        return errorLine("request is not JSON: " + request.error);
    }
    const Value* call = request.value.find("call");
    const Value* args = request.value.find("args");
    if (call == nullptr || !call->isString()) {
        return errorLine("request needs \"call\"");
    }
    const registry::Export* e = registry::find(*call->asString());
    if (e == nullptr) {
        return errorLine("no export named " + *call->asString());
    }
    const plenx::json::Array none;
    const plenx::json::Array& given = args != nullptr && args->isArray() ? *args->asArray() : none;
    if (given.size() != e->args.size()) {
        return errorLine("argument count");
    }
    std::vector<registry::Arg> values(given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (e->args[i] == registry::ArgKind::Text) {
            if (!given[i].isString()) {
                return errorLine("argument " + std::to_string(i) + " is no text");
            }
            values[i].text = *given[i].asString();
        } else {
            const auto n = given[i].asInt64();
            if (!n) {
                return errorLine("argument " + std::to_string(i) + " is no integer");
            }
            values[i].number = *n;
        }
    }
    const Value* clock = request.value.find("clock");
    plenx::host::setClockForTesting(clock ? clock->asDouble() : std::nullopt);
    const registry::Result r = e->call(values);
    plenx::host::setClockForTesting(std::nullopt);
    std::string out;
    switch (r.kind) {
    case registry::ResultKind::Text:
        out = "{\"text\":";
        if (!plenx::json::appendQuoted(out, r.text)) {
            return errorLine("result is not valid UTF-8");
        }
        out += '}';
        return out;
    case registry::ResultKind::Bool:
        return r.boolean ? "{\"bool\":true}" : "{\"bool\":false}";
    case registry::ResultKind::Count:
        return "{\"count\":" + std::to_string(r.count) + "}";
    case registry::ResultKind::Void:
        return "{\"void\":null}";
    }
    return errorLine("unknown result kind");
}

} // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << answer(line) << '\n' << std::flush;
    }
    return 0;
}
