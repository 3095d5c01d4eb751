// URL parser throughput over the shared conformance inputs, and long inputs whose parse time
// must grow linearly with their length (compare the 256 KiB and 1 MiB rows).
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "url/url.hpp"

namespace {

using taluvex::url::Url;

// An empty base means the input is parsed on its own, as an absolute URL.
struct Case {
  std::string input;
  std::optional<Url> base;
};

// Both conformance benchmarks share this list. It is built on the first call, which they make
// before their timing loop, so reading the JSON is not measured.
const std::vector<Case>& conformance_cases() {
  static const std::vector<Case> cases = [] {
    std::ifstream file(std::string(TALUVEX_SHARED_TESTDATA) + "/wpt-url/urltestdata.json");
    const auto document = nlohmann::json::parse(file);
    std::vector<Case> result;
    for (const auto& entry : document) {
      // The array also holds entries that are not objects, which carry no input to parse.
      if (!entry.is_object()) continue;
      Case item{entry.at("input").get<std::string>(), std::nullopt};
      if (entry.at("base").is_string()) {
        item.base = Url::parse(entry.at("base").get<std::string>());
        // A base that does not parse drops the whole case. Kept with an empty base, the input
        // would be timed as if it had none.
        if (!item.base) continue;
      }
      result.push_back(std::move(item));
    }
    return result;
  }();
  return cases;
}

void conformance_inputs(benchmark::State& state) {
  const auto& cases = conformance_cases();
  while (state.KeepRunning()) {
    for (const auto& item : cases) {
      auto url = Url::parse(item.input, item.base ? &*item.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  // One iteration parses the whole list, so items are iterations times cases, inputs the parser
  // rejects included.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cases.size()));
  state.counters["urls_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(cases.size()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(conformance_inputs)->Unit(benchmark::kMicrosecond);

// The same loop as conformance_inputs plus href() on each URL that parsed, so the gap between the
// two rows is the cost of href().
void conformance_inputs_with_href(benchmark::State& state) {
  const auto& cases = conformance_cases();
  while (state.KeepRunning()) {
    for (const auto& item : cases) {
      auto url = Url::parse(item.input, item.base ? &*item.base : nullptr);
      if (url) benchmark::DoNotOptimize(url->href());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cases.size()));
}
BENCHMARK(conformance_inputs_with_href)->Unit(benchmark::kMicrosecond);

// Domain to ASCII alone, over the IDNA conformance file's names (mostly non-ASCII).
void toascii_inputs(benchmark::State& state) {
  // Only the names are kept. The file's expected results are not compared here.
  static const std::vector<std::string> names = [] {
    std::ifstream file(std::string(TALUVEX_SHARED_TESTDATA) + "/wpt-url/toascii.json");
    const auto document = nlohmann::json::parse(file);
    std::vector<std::string> result;
    for (const auto& entry : document) {
      if (entry.is_object()) result.push_back(entry.at("input").get<std::string>());
    }
    return result;
  }();
  while (state.KeepRunning()) {
    for (const auto& name : names) {
      auto ascii = taluvex::url::domain_to_ascii(name);
      benchmark::DoNotOptimize(ascii);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(toascii_inputs)->Unit(benchmark::kMicrosecond);

// Long inputs of the shapes that could go quadratic: many path segments with dot segments
// to remove, a long query, a long userinfo with repeated "@", a long host.
std::string long_input(int shape, std::size_t size) {
  // The loops below stop at the first length of at least size, so they overshoot by less than one
  // piece. The 64 spare bytes cover that and the closing host, and the text never reallocates
  // while growing.
  std::string text;
  text.reserve(size + 64);
  switch (shape) {
    case 0:
      text = "https://example.com";
      while (text.size() < size) text += "/a/./b/../c%2e";
      break;
    case 1:
      // The two bytes of the accented letter, the space and the angle brackets must be
      // percent-encoded, so each 9-byte piece becomes 19 bytes of query.
      text = "https://example.com/?";
      while (text.size() < size) text += "k=v&\xC3\xA9 <>";
      break;
    case 2:
      // Only the last "@" ends the userinfo; the earlier ones belong to it and are encoded as %40.
      text = "https://";
      while (text.size() < size) text += "u:p@";
      text += "example.com/";
      break;
    default:
      text = "https://";
      while (text.size() < size) text += "label.";
      text += "com/";
      break;
  }
  return text;
}

void long_input_parse(benchmark::State& state) {
  // Built once, outside the timing loop.
  const auto text = long_input(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  while (state.KeepRunning()) {
    auto url = Url::parse(text);
    benchmark::DoNotOptimize(url);
  }
  // Counts the real length, which can exceed the one asked for: shape 3 at 65536 gives 65544
  // bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
// Four shapes by three sizes give 12 rows. Each size is four times the previous one, so a linear
// parse takes about four times as long from row to row.
BENCHMARK(long_input_parse)
    ->ArgNames({"shape", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3}, {64 << 10, 256 << 10, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
