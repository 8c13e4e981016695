// Writes camera-like JPEGs into a folder for bench/dates.sh: APP0, an EXIF block with a
// camera make, three dates with their offsets and a maker note, then the image data.
//   dates_files_bench FOLDER COUNT
#include "support/media_files.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: dates_files_bench FOLDER COUNT\n");
        return 2;
    }
    std::string const folder = argv[1];
    long const count = std::atol(argv[2]);
    namespace chrono = std::chrono;
    // One picture every 37 minutes from 2018-01-01 on.
    chrono::sys_seconds const first{chrono::seconds{1'514'764'800}};
    for (long i = 0; i < count; ++i) {
        auto const time = first + chrono::minutes{37 * i};
        auto const day = chrono::floor<chrono::days>(time);
        chrono::year_month_day const date{day};
        chrono::hh_mm_ss const clock{time - day};
        char text[32];
        std::snprintf(text, sizeof text, "%04d:%02u:%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                      static_cast<int>(clock.seconds().count()));
        orvessa::testing::ExifFields fields;
        fields.date_time = text;
        fields.original = text;
        fields.digitized = text;
        fields.offset_time = fields.offset_original = fields.offset_digitized = "+01:00";
        fields.maker_note_bytes = 3000;
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%05ld.jpg", i);
        std::ofstream out(folder + name, std::ios::binary);
        out << orvessa::testing::jpeg_file({orvessa::testing::tiff_block(fields), 0, {}, 8000});
        if (!out) {
            std::perror(name);
            return 1;
        }
    }
    return 0;
}
