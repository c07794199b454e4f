// Reading and writing a 10 MB array of folder-report-like elements: the generic JSON reader and
// writer, the typed element reader and writer, and findNode, which does both in one export call.
#include "exports.gen.h"
#include "utils/json.h"
#include "utils/telvo_element.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

namespace json = plenx::json;

// One message item of a folder report, as the protocol client hands it to the engine; keys in the
// order the element writer uses, so reading and writing gives the text back unchanged.
std::string item(int i) {
    const std::string n = std::to_string(i);
    std::string s = R"J({"_tagName":"folderReport","_children":[)J";
    s += R"J({"_tagName":"E-From","_text":"jane.doe)J" + n +
         R"J(@example.com","realName":"Doe, Jane"},)J";
    s += R"J({"_tagName":"E-To","_text":"team@example.com"},)J";
    s += R"J({"_tagName":"Subject","_text":"Quarterly report – draft )J" + n + R"J( für alle"},)J";
    s +=
        R"J({"_tagName":"INTERNALDATE","_text":"20260118T191547Z","localTime":"20260118T201547"},)J";
    s += R"J({"_tagName":"SIZE","_text":")J" + std::to_string(1000 + i * 7) + R"J("},)J";
    s += R"J({"_tagName":"FLAGS","_text":"(Seen,$Label1)"},)J";
    s += R"J({"_tagName":"Content-Type","_text":"multipart/mixed; boundary=\"b)J" + n +
         R"J(\""}],)J";
    s += R"J("UID":")J" + n + R"J(","mode":"added"})J";
    return s;
}

const std::string& corpus() {
    static const std::string text = [] {
        std::string s = R"({"_tagName":"folderBrowse","_children":[)";
        for (int i = 0; s.size() < 10 * 1024 * 1024; ++i) {
            if (i > 0) {
                s += ',';
            }
            s += item(i);
        }
        s += "]}";
        return s;
    }();
    return text;
}

void ReadJson(benchmark::State& state) {
    const std::string& text = corpus();
    for (auto _ : state) {
        json::Parsed p = json::parse(text);
        benchmark::DoNotOptimize(p.value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel("generic values");
}

void WriteJson(benchmark::State& state) {
    const json::Parsed p = plenx::json::parse(corpus());
    for (auto _ : state) {
        auto out = plenx::json::write(p.value);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}

void ReadElement(benchmark::State& state) {
    const std::string& text = corpus();
    for (auto _ : state) {
        auto e = plenx::parseTelvoElementJson(text);
        benchmark::DoNotOptimize(e.element);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel("target >= 200 MB/s");
}

void WriteElement(benchmark::State& state) {
    const auto e = plenx::parseTelvoElementJson(corpus());
    for (auto _ : state) {
        auto out = plenx::writeTelvoElementJson(e.element);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
    state.SetLabel("target >= 200 MB/s");
}

// Reading and writing in one export call, as findNode, processors and parsers do.
void ReadAndWriteElement(benchmark::State& state) {
    const std::string& text = corpus();
    if (plenx::exports::findNode(text, "folderBrowse") != text) {
        state.SkipWithError("findNode did not give the text back");
        return;
    }
    for (auto _ : state) {
        std::string out = plenx::exports::findNode(text, "folderBrowse");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ReadJson)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteJson)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadElement)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteElement)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadAndWriteElement)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
