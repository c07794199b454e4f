/*
 * Turns argument text into JSON values and results back into text, absorbing failures on the way:
 * bad input becomes an empty list or null, a failed write the empty form.
 */
#include "processors/processor.h"

namespace plenx::processors {

json::Array readList(std::string_view argument) {
    json::Parsed parsed = json::parse(argument);
    if (json::Array* items = parsed.value.asArray()) {
        return std::move(*items);
    }
    return {};
}

json::Value readValue(std::string_view argument) {
    return json::parse(argument).value;
}

std::string writeResult(const json::Value& result, std::string_view emptyForm) {
    std::string out;
    if (!json::writeTo(result, out)) {
        return std::string(emptyForm);
    }
    return out;
}

} // namespace plenx::processors
