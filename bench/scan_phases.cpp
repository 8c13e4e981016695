// Where a recursive catalog's time goes, phase by phase, on the tree that bench/catalog.sh
// makes (its path in ORVESSA_SCAN_TREE):
//   walk          every folder opened and listed, entries classified; nothing kept
//   walk + sort   the same, each folder's media and subfolders kept and sorted by name
//   scan          the whole scan: the above, relative paths, identifiers and items
//   identifiers   as many identifiers as the scan makes, alone
//   reply         the reply's JSON for the scan's items, alone
// Run by bench/catalog.sh.
#include "catalog/scan.hpp"
#include "core/id.hpp"
#include "core/json_text.hpp"
#include "platform/confined.hpp"
#include "platform/paths.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace orvessa;
using platform::EntryKind;
using platform::Folder;
using platform::NativeName;

Folder const& tree()
{
    static Folder const folder = [] {
        char const* path = std::getenv("ORVESSA_SCAN_TREE");
        if (path == nullptr) throw std::runtime_error("ORVESSA_SCAN_TREE names no tree");
        auto opened = platform::open_absolute(platform::path_from_text(path));
        if (!opened) throw std::runtime_error(std::string("cannot open the tree: ") + opened.error().message());
        return std::move(*opened);
    }();
    return folder;
}

// Depth first, one folder handle per level, as the scan walks.
std::size_t walk(Folder const& folder, bool keep_and_sort)
{
    std::size_t media = 0;
    std::vector<NativeName> folders;
    std::vector<NativeName> files;
    auto listing = folder.list();
    if (!listing) return 0;
    while (auto entry = listing->next()) {
        if (entry->kind == EntryKind::folder) {
            folders.push_back(std::move(entry->name));
        } else if (entry->kind == EntryKind::other && media_type_for(entry->name)) {
            ++media;
            if (keep_and_sort) files.push_back(std::move(entry->name));
        }
    }
    if (keep_and_sort) {
        std::sort(files.begin(), files.end(), platform::name_less);
        std::sort(folders.begin(), folders.end(), platform::name_less);
    }
    for (auto const& name : folders) {
        if (auto child = folder.open_child(name)) media += walk(*child, keep_and_sort);
    }
    return media;
}

void BM_Walk(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(walk(tree(), false));
}

void BM_WalkAndSort(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(walk(tree(), true));
}

void BM_Scan(benchmark::State& state)
{
    std::size_t items = 0;
    for (auto _ : state) {
        auto scanned = scan(tree(), true, scan_entry_limit);
        if (!scanned) throw std::runtime_error("the scan failed: " + scanned.error().message);
        items = scanned->items.size();
        benchmark::DoNotOptimize(scanned);
    }
    state.counters["items"] = static_cast<double>(items);
}

void BM_Identifiers(benchmark::State& state)
{
    auto const count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(id());
    }
}

void BM_Reply(benchmark::State& state)
{
    auto scanned = scan(tree(), true, scan_entry_limit);
    if (!scanned) throw std::runtime_error("the scan failed: " + scanned.error().message);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        out.reserve(64 + scanned->items.size() * 96);
        for (auto const& item : scanned->items) {
            out += "{\"id\":";
            append_json_string(out, item.id);
            out += ",\"name\":";
            append_json_string(out, item.name);
            out += ",\"kind\":";
            append_json_string(out, item.kind);
            out += "},";
        }
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAndSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Identifiers)->Arg(77'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reply)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
