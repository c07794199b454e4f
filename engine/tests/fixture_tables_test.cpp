// Runs every export table in tests/fixtures/ through the native registry. The same files run
// against the WebAssembly build in frontend/tests/engine/fixture-tables.test.ts, so an answer
// that differs between the builds fails one of the two runs.
#include "utils/host.h"
#include "utils/json.h"
#include "utils/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using plenx::json::Value;
namespace registry = plenx::registry;

// Turns JSON tables into parameterised tests that call exports by name and compare the answers.
// loadCases reads the files into Case values, each a list of Steps, and FixtureTables runs the
// steps of one case in order under that case's clock and time zone. Faults found while loading are
// carried in the case and reported when its test runs, since loading happens outside a test body.
// Each step is matched against the argument kinds the registry declares, and its answer is
// compared according to the result kind.
struct Step {
    std::string call;
    std::vector<Value> args;
    Value result;
    // Tells a step without "result", whose answer is not compared, from one that expects null, as
    // a Void export does.
    bool hasResult = false;
};

struct Case {
    std::string id;   // file and position, for messages
    std::string name; // gtest-safe
    std::optional<double> clock;
    std::optional<std::string> timeZone;
    std::vector<Step> steps;
    // Empty when the case loaded properly; otherwise the test fails with this text before it calls
    // anything.
    std::string loadError;
};

// Shown by GoogleTest in place of a byte dump.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.id;
}

// The cast matters because std::isalnum is undefined for negative char values, which non-ASCII
// bytes can be. Each byte of such a character normally becomes its own underscore.
std::string safeName(std::string_view s) {
    std::string out;
    for (char c : s) {
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return out;
}

// A text argument or result may be written as {"concat": [part, ...]}, where a part is a string
// or {"repeat": "text", "times": n}, to keep long inputs readable.
bool expandText(const Value& v, std::string& out) {
    // Text is appended to out, which lets the parts of a concat build up one string through
    // recursion. For example, {"concat": ["<", {"repeat": "ab", "times": 2}]} gives "<abab". After
    // a failure, out may hold the parts read so far.
    if (const std::string* s = v.asString()) {
        out += *s;
        return true;
    }
    const Value* parts = v.find("concat");
    if (parts != nullptr && parts->isArray()) {
        for (const Value& part : *parts->asArray()) {
            if (!expandText(part, out)) {
                return false;
            }
        }
        return true;
    }
    const Value* repeat = v.find("repeat");
    const Value* times = v.find("times");
    // A count of zero or less is accepted and adds nothing.
    if (repeat != nullptr && repeat->isString() && times != nullptr && times->asInt64()) {
        for (std::int64_t i = 0; i < *times->asInt64(); ++i) {
            out += *repeat->asString();
        }
        return true;
    }
    return false;
}

// Only "call" is required: without "args" the step has no arguments, and without "result" its
// answer goes unchecked. Returns false when "call" is no string or "args" is no array.
bool readStep(const Value& v, Step& step) {
    const Value* call = v.find("call");
    const Value* args = v.find("args");
    if (call == nullptr || !call->isString()) {
        return false;
    }
    step.call = *call->asString();
    if (args != nullptr) {
        if (!args->isArray()) {
            return false;
        }
        step.args = *args->asArray();
    }
    if (const Value* r = v.find("result")) {
        step.result = *r;
        step.hasResult = true;
    }
    return true;
}

std::vector<Case> loadCases() {
    std::vector<Case> cases;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(PLENX_FIXTURE_DIR)) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no defined order, so sorting keeps the order of the tests the same
    // from run to run.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string stem = path.stem().string();
        plenx::json::Parsed parsed = plenx::json::parse(buffer.str());
        const Value* list = parsed.value.find("cases");
        if (!parsed.ok() || list == nullptr || !list->isArray()) {
            // An unreadable file becomes one failing case, so it shows up in the results instead
            // of silently dropping its tests.
            Case bad;
            bad.id = stem;
            bad.name = safeName(stem) + "_unreadable";
            bad.loadError = parsed.ok() ? "no \"cases\" array" : parsed.error;
            cases.push_back(bad);
            continue;
        }
        std::optional<std::string> fileZone;
        if (const Value* zone = parsed.value.find("timeZone"); zone && zone->isString()) {
            fileZone = *zone->asString();
        }
        std::size_t index = 0;
        for (const Value& item : *list->asArray()) {
            Case c;
            const Value* name = item.find("name");
            const std::string label = name && name->isString() ? *name->asString() : "";
            c.id = stem + " #" + std::to_string(index) + " " + label;
            // The position in the file keeps names distinct within a file even when labels repeat
            // or are missing. Inserting a case renumbers those after it.
            c.name = safeName(stem) + "_" + std::to_string(index);
            ++index;
            if (const Value* clock = item.find("clock")) {
                c.clock = clock->asDouble();
            }
            // The zone given for the whole file is the default; a case's own "timeZone" replaces
            // it.
            c.timeZone = fileZone;
            if (const Value* zone = item.find("timeZone"); zone && zone->isString()) {
                c.timeZone = *zone->asString();
            }
            if (const Value* steps = item.find("steps"); steps && steps->isArray()) {
                for (const Value& s : *steps->asArray()) {
                    Step step;
                    if (!readStep(s, step)) {
                        // Reading goes on after a bad step, but loadError already keeps the whole
                        // case from running.
                        c.loadError = "bad step";
                    }
                    c.steps.push_back(std::move(step));
                }
            } else {
                // Without "steps" the case object is itself the single step, with "call", "args"
                // and "result" beside its name.
                Step step;
                if (!readStep(item, step)) {
                    c.loadError = "a case needs \"call\" (or \"steps\")";
                }
                c.steps.push_back(std::move(step));
            }
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

class FixtureTables : public ::testing::TestWithParam<Case> {};

TEST_P(FixtureTables, AnswersAsRecorded) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(c.loadError.empty()) << c.loadError;
    // Both are set even when the case gives no value, so an empty optional clears whatever was set
    // before.
    plenx::host::setClockForTesting(c.clock);
    plenx::host::setTimeZoneForTesting(c.timeZone);
    for (const Step& step : c.steps) {
        SCOPED_TRACE(step.call);
        const registry::Export* e = registry::find(step.call);
        ASSERT_NE(e, nullptr) << "no export named " << step.call;
        // This check also keeps the index into e->args within range in the loop below.
        ASSERT_EQ(e->args.size(), step.args.size()) << "argument count";
        std::vector<registry::Arg> args(step.args.size());
        for (std::size_t i = 0; i < step.args.size(); ++i) {
            // Every kind other than Text is read as a signed 64-bit integer.
            if (e->args[i] == registry::ArgKind::Text) {
                ASSERT_TRUE(expandText(step.args[i], args[i].text))
                    << "argument " << i << " is no text";
            } else {
                const auto n = step.args[i].asInt64();
                ASSERT_TRUE(n.has_value()) << "argument " << i << " is no integer";
                args[i].number = *n;
            }
        }
        const registry::Result r = e->call(args);
        // The call has been made by this point, so a step without a result can still prepare state
        // for the steps that follow.
        if (!step.hasResult) {
            continue;
        }
        switch (r.kind) {
        case registry::ResultKind::Text: {
            std::string expected;
            ASSERT_TRUE(expandText(step.result, expected)) << "expected result is no text";
            EXPECT_EQ(r.text, expected);
            break;
        }
        case registry::ResultKind::Bool:
            ASSERT_TRUE(step.result.isBool());
            EXPECT_EQ(r.boolean, *step.result.asBool());
            break;
        case registry::ResultKind::Count:
            // A negative or fractional expected count fails here, before the optional is
            // dereferenced.
            ASSERT_TRUE(step.result.asUInt64().has_value());
            EXPECT_EQ(r.count, *step.result.asUInt64());
            break;
        case registry::ResultKind::Void:
            EXPECT_TRUE(step.result.isNull());
            break;
        }
    }
    // Gives the real clock and zone back to other tests in the same program.
    plenx::host::setClockForTesting(std::nullopt);
    plenx::host::setTimeZoneForTesting(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Engine, FixtureTables, ::testing::ValuesIn(loadCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs each name to be unique, hence the cleaned name rather than
                             // the readable id.
                             return info.param.name;
                         });

} // namespace
