// What reading one item's dates costs, in the thread's CPU time per file, over the files of a
// folder given by its path (run by bench/dates.sh):
//   walk          opened beneath the folder one name at a time, its size and time read
//   kernel        opened by openat2 from the kernel's lookup cache, its size and time read
//   item          the whole item as a dates slice reads it: opened, first page read, EXIF walked
// Each is run ROUNDS times over all files; the median is printed.
//   dates_costs_bench FOLDER PREFIX COUNT [ROUNDS]   files are PREFIX + IMG_nnnnn.jpg
#include "media/details.hpp"
#include "media/media.hpp"
#include "platform/confined.hpp"
#include "platform/file_status.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

double cpu_microseconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

template <class F>
double per_file(std::vector<std::string> const& names, int rounds, F each)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        double const start = cpu_microseconds();
        std::size_t done = 0;
        for (auto const& name : names) done += each(name) ? 1u : 0u;
        if (done != names.size()) {
            std::fprintf(stderr, "only %zu of %zu files were read\n", done, names.size());
            std::exit(1);
        }
        times.push_back((cpu_microseconds() - start) / static_cast<double>(names.size()));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: dates_costs_bench FOLDER PREFIX COUNT [ROUNDS]\n");
        return 2;
    }
    auto folder = orvessa::platform::open_absolute(argv[1]);
    if (!folder) {
        std::fprintf(stderr, "%s: %s\n", argv[1], folder.error().message().c_str());
        return 1;
    }
    long const count = std::atol(argv[3]);
    int const rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    std::vector<std::string> names;
    for (long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05ld.jpg", i);
        names.push_back(std::string(argv[2]) + name);
    }
    double const walk = per_file(names, rounds, [&](std::string const& name) {
        auto file = orvessa::open_media(*folder, orvessa::platform::NativePath(name));
        return file && orvessa::platform::file_status(*file);
    });
    double const kernel = per_file(names, rounds, [&](std::string const& name) {
        auto opened = folder->open_file_at_once(name);
        return opened && orvessa::platform::file_status(opened->file);
    });
    double const item = per_file(names, rounds, [&](std::string const& name) {
        auto dates = orvessa::read_item_dates(*folder, name, "image/jpeg");
        return dates && dates->taken;
    });
    std::printf("%-28s walk %5.1f us   kernel %5.1f us   whole item %5.1f us  (CPU per file)\n",
                (std::string("files at \"") + argv[2] + "IMG_…\"").c_str(), walk, kernel, item);
    return 0;
}
