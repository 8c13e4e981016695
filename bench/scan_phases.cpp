// Where a recursive catalog's time goes, phase by phase, on a tree given by its path:
//   walk          every folder opened and listed, entries classified; nothing kept
//   walk + sort   the same, each folder's media and subfolders kept and sorted by name
//   scan          the whole scan: the above, relative paths, identifiers and items
//   free          freeing the scan's list, as deleting a catalog does
//   identifiers   as many identifiers as the scan makes, alone
//   reply         the reply's JSON for the scan's items, alone
// Each phase runs once to warm up, then ROUNDS times; the median is printed. A plain loop
// rather than a benchmark library, so that memory is used as the server uses it: a list is
// freed before the next is made, in one process with the server's own allocator settings.
//   scan_phases_bench TREE [ROUNDS]       (run by bench/catalog.sh)
#include "catalog/scan.hpp"
#include "core/id.hpp"
#include "core/json_text.hpp"
#include "platform/confined.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <malloc.h>

namespace {

using namespace orvessa;
using platform::EntryKind;
using platform::Folder;
using platform::NativeName;

// Depth first, one folder handle per level, each listed as the scan lists it.
std::size_t walk(Folder const& folder, bool keep_and_sort, bool own = false)
{
    std::size_t media = 0;
    std::vector<NativeName> folders;
    std::vector<NativeName> files;
    auto listing = own ? folder.list_in_place() : folder.list();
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
        if (auto child = folder.open_child(name)) media += walk(*child, keep_and_sort, true);
    }
    return media;
}

Result<ScanResult> checked(Result<ScanResult> result)
{
    if (!result) {
        std::fprintf(stderr, "the scan failed: %s\n", result.error().message.c_str());
        std::exit(1);
    }
    return result;
}

void scan_into(std::optional<ScanResult>& out, Folder const& tree)
{
    out = std::move(*checked(scan(tree, true, scan_entry_limit)));
}

std::string reply(std::vector<MediaItem> const& items)
{
    std::string out;
    out.reserve(64 + items.size() * 96);
    for (auto const& item : items) {
        out += "{\"id\":";
        append_json_string(out, item.id);
        out += ",\"name\":";
        append_json_string(out, item.name);
        out += ",\"kind\":";
        append_json_string(out, item.kind);
        out += "},";
    }
    return out;
}

// `after` runs untimed after each run, as what the server does between two catalogs.
void phase(
    char const* name, int rounds, std::function<void()> const& work, std::function<void()> const& after = [] {})
{
    work();
    after();
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto const start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        after();
    }
    if (std::getenv("ORVESSA_PHASES_ALL"))
        for (double t : times) std::printf("%.0f ", t);
    std::sort(times.begin(), times.end());
    std::printf("  %-13s %8.1f ms\n", name, times[times.size() / 2]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_phases_bench TREE [ROUNDS]\n");
        return 2;
    }
    int const rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // The server's own allocator settings. In the server, a list freed leaves its memory to the
    // next one (it lies below the other allocations of the run); here the heap's top would be
    // handed back to the system after each run and touched anew by the next, which costs
    // twice the scan itself, so the top is kept.
    platform::prepare_process();
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    auto opened = platform::open_absolute(platform::path_from_text(argv[1]));
    if (!opened) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], opened.error().message().c_str());
        return 1;
    }
    Folder const& tree = *opened;

    std::size_t count = 0;
    // The list is freed outside the timing (deleting the catalog does it), and timed on its own.
    std::optional<ScanResult> last;
    phase(
        "scan", rounds,
        [&] {
            scan_into(last, tree);
            count = last->items.size();
        },
        [&] { last.reset(); });
    phase(
        "free", rounds, [&] { last.reset(); }, [&] { scan_into(last, tree); });
    last.reset();
    phase("walk", rounds, [&] { count = walk(tree, false); });
    phase("walk + sort", rounds, [&] { count = walk(tree, true); });

    phase("identifiers", rounds, [&] {
        for (std::size_t i = 0; i < count; ++i) (void)id();
    });
    scan_into(last, tree);
    auto const items = std::move(last->items);
    last.reset();
    std::size_t bytes = 0;
    phase("reply", rounds, [&] { bytes = reply(items).size(); });
    std::printf("  (%zu items, %zu bytes of reply)\n", count, bytes);
    return 0;
}
