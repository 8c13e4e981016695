// The date readers over real files written by the tests, the dates query, and a slice whose
// client has gone.
#include "media/details.hpp"

#include "core/catalog_registry.hpp"
#include "platform/confined.hpp"
#include "support/media_files.hpp"
#include "support/temp_tree.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace orvessa {

// Gtest finds PrintTo by argument-dependent lookup, so it sits in Taken's namespace; a failed
// comparison then shows a Taken as its text and its source's name.
void PrintTo(Taken const& taken, std::ostream* out) { *out << taken.text << " (" << source_name(taken.source) << ")"; }

namespace {

using testing::ByteOrder;
using testing::ExifFields;
using testing::JpegParts;
using testing::Mp4Parts;
using testing::TempTree;

constexpr std::uint64_t july_14_2019 = 1'563'127'391;  // 2019-07-14T18:03:11Z

// These build the expected value of a case, so each comparison checks the text and which source it
// came from, an EXIF field or a movie header, together.
std::optional<Taken> exif(std::string text) { return Taken{std::move(text), TakenSource::exif}; }
std::optional<Taken> movie(std::string text) { return Taken{std::move(text), TakenSource::movie}; }

// Each test gets a fresh temporary tree and a folder handle on its root; taken() writes one file
// into the tree and reads its dates back through that handle by name.
class DateReaders : public ::testing::Test {
protected:
    // What the reader finds in a file of these bytes, of this media type.
    std::optional<Taken> taken(std::string const& name, std::string const& bytes, std::string_view type)
    {
        tree.file(name, bytes);
        // The reader is given the folder, the name and the declared media type, and never a path.
        auto const dates = read_item_dates(folder, name, type);
        // A failed read counts as a test failure, but taken() still returns nothing so the
        // caller's comparison runs and names the case.
        EXPECT_TRUE(dates) << name;
        if (!dates) return std::nullopt;
        // Checked for every case, including empty files and files with no date, so the size is
        // reported whether or not a date is found.
        EXPECT_EQ(dates->size, bytes.size()) << name;
        return dates->taken;
    }

    TempTree tree;
    // Members are built in declaration order, so the tree and its root already exist when this
    // handle is opened on it.
    platform::Folder folder = std::move(*platform::open_absolute(tree.root()));
};

TEST_F(DateReaders, FindTheDateEachFormatRecords)
{
    // Every date is set, each with its own offset; the expected text is DateTimeOriginal's with
    // its own offset, so the original is chosen over the digitized date and DateTime.
    ExifFields all;
    all.original = "2019:07:14 18:03:11";
    all.offset_original = "+02:00";
    all.digitized = "2019:07:14 18:03:12";
    all.offset_digitized = "+03:00";
    all.date_time = "2019:07:20 10:00:00";
    all.offset_time = "+04:00";

    // A big-endian block with no offset gives the date with no zone at all, not a zone of UTC.
    ExifFields big_endian;
    big_endian.order = ByteOrder::big;
    big_endian.original = "2021:02:28 23:59:59";

    // Only the digitized date is real, so it is used, and it takes its own offset, -05:00, rather
    // than the original's +01:00.
    ExifFields create_date_only;
    create_date_only.digitized = "2018:12:31 07:00:00";
    create_date_only.offset_digitized = "-05:00";
    create_date_only.offset_original = "+01:00";  // belongs to a date that is not there

    // Only IFD0's DateTime is present; its OffsetTime, +09:00, goes with it.
    ExifFields date_time_only;
    date_time_only.order = ByteOrder::big;
    date_time_only.date_time = "2017:01:02 03:04:05";
    date_time_only.offset_time = "+09:00";

    // An all-zero date and an all-blank date are both unset clocks and are skipped; DateTime,
    // which has no offset here, is used instead.
    ExifFields unset_clock;
    unset_clock.original = "0000:00:00 00:00:00";
    unset_clock.digitized = "    :  :     :  :  ";
    unset_clock.date_time = "2016:05:06 07:08:09";

    // 2019 has no 29 February and there is no month 13, so neither date is real and there is no
    // DateTime to fall back on; the offset alone never makes a date.
    ExifFields no_real_date;
    no_real_date.original = "2019:02:29 10:00:00";
    no_real_date.digitized = "2019:13:01 10:00:00";
    no_real_date.offset_original = "+02:00";

    // The dates lie past the first page of the file, behind an ICC profile and a maker note.
    ExifFields deep;
    deep.order = ByteOrder::big;
    // With the 20,000 bytes placed before the block, this puts the date more than 30,000 bytes
    // into the file, but still inside the 64 KiB that far.jpg shows is searched.
    deep.maker_note_bytes = 12'000;
    deep.original = "2015:08:09 10:11:12";

    struct Case {
        std::string name;
        std::string bytes;
        std::string_view type;
        std::optional<Taken> expected;
    };
    // The length is given because the bytes hold NULs; built from the literal alone, the string
    // would stop at the first of them.
    std::string const png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
    // The reader follows the declared type: JPEG bytes declared as video/mp4, and MP4 bytes
    // declared as image/jpeg, both give nothing. EXIF texts carry a zone only when an offset was
    // recorded, while movie times always end in Z. A movie time of zero, and one whose year would
    // pass 9999, give nothing.
    Case const cases[] = {
        {"original.jpg", testing::jpeg_file({testing::tiff_block(all)}), "image/jpeg",
         exif("2019-07-14T18:03:11+02:00")},
        {"big-endian.jpg", testing::jpeg_file({testing::tiff_block(big_endian)}), "image/jpeg",
         exif("2021-02-28T23:59:59")},
        {"create-date.jpg", testing::jpeg_file({testing::tiff_block(create_date_only)}), "image/jpeg",
         exif("2018-12-31T07:00:00-05:00")},
        {"date-time.jpg", testing::jpeg_file({testing::tiff_block(date_time_only)}), "image/jpeg",
         exif("2017-01-02T03:04:05+09:00")},
        {"unset-clock.jpg", testing::jpeg_file({testing::tiff_block(unset_clock)}), "image/jpeg",
         exif("2016-05-06T07:08:09")},
        {"no-real-date.jpg", testing::jpeg_file({testing::tiff_block(no_real_date)}), "image/jpeg", std::nullopt},
        {"no-exif.jpg", testing::jpeg_file({}), "image/jpeg", std::nullopt},
        {"deep.jpg", testing::jpeg_file({testing::tiff_block(deep), 20'000}), "image/jpeg",
         exif("2015-08-09T10:11:12")},
        // The EXIF block begins past the first 64 KiB: not looked for.
        {"far.jpg", testing::jpeg_file({testing::tiff_block(all), 70'000}), "image/jpeg", std::nullopt},
        {"empty.jpg", "", "image/jpeg", std::nullopt},
        {"picture.png", png, "image/png", std::nullopt},
        {"first.mp4", testing::mp4_file({testing::mp4_epoch_offset + july_14_2019, 0, true}), "video/mp4",
         movie("2019-07-14T18:03:11Z")},
        {"last.mp4", testing::mp4_file({testing::mp4_epoch_offset + july_14_2019, 1, false, 1 << 20}), "video/mp4",
         movie("2019-07-14T18:03:11Z")},
        {"unknown-time.mp4", testing::mp4_file({0, 0, true}), "video/mp4", std::nullopt},
        // Years past 9999 cannot be written as a date taken.
        {"far-future.mp4", testing::mp4_file({UINT64_MAX, 1, true}), "video/mp4", std::nullopt},
        {"no-ftyp.mp4", testing::mp4_box("moov", testing::movie_header(testing::mp4_epoch_offset, 0)), "video/mp4",
         std::nullopt},
        // A JPEG with an MP4's name, and an MP4 with a JPEG's.
        {"jpeg.mp4", testing::jpeg_file({testing::tiff_block(all)}), "video/mp4", std::nullopt},
        {"movie.jpg", testing::mp4_file({testing::mp4_epoch_offset + july_14_2019}), "image/jpeg", std::nullopt},
    };
    // Cases run in one loop with the file name in each failure message, so a single failing layout
    // does not hide the others.
    for (auto const& c : cases) EXPECT_EQ(taken(c.name, c.bytes, c.type), c.expected) << c.name;
}

TEST_F(DateReaders, NeverReadOutsideTheBlockOrPastTheEnd)
{
    // DateTimeOriginal's offset points just past the EXIF block, where the next segment holds
    // a date: a reader that checked offsets against the file instead of the block would find it.
    ExifFields outside;
    outside.original = "2019:07:14 18:03:11";
    std::string const block_size_probe = testing::tiff_block(outside);
    // The first build only measures the block. Setting the offset to its size plus 4 skips the
    // lure's four leading bytes, so a reader that measured offsets against the file would land on
    // the lure's date.
    outside.original_at = static_cast<std::uint32_t>(block_size_probe.size() + 4);
    // 24 bytes: the four leading bytes, the 19 characters of the date and its NUL. The length is
    // given because of the embedded NULs.
    std::string const lure(
        "\xff\xe3\x00\x16"
        "2015:01:01 00:00:00\0",
        24);
    std::string const lured = testing::jpeg_file({testing::tiff_block(outside), 0, lure});
    EXPECT_EQ(taken("outside.jpg", lured, "image/jpeg"), std::nullopt);

    // The Exif IFD is said to lie far outside the block; IFD0's date is still read.
    ExifFields lost_ifd;
    lost_ifd.original = "2019:07:14 18:03:11";
    lost_ifd.date_time = "2010:10:10 10:10:10";
    // DateTimeOriginal lives in the Exif IFD, which is now out of reach, so IFD0's DateTime is the
    // only date read. It has no offset, so no zone.
    lost_ifd.exif_ifd_at = 60'000;
    EXPECT_EQ(taken("lost-ifd.jpg", testing::jpeg_file({testing::tiff_block(lost_ifd)}), "image/jpeg"),
              exif("2010-10-10T10:10:10"));

    // Files cut short at every length up to the end of the EXIF block: no date until its bytes
    // are all there, then the date, with its offset once that is there too.
    ExifFields fields;
    fields.original = "2019:07:14 18:03:11";
    fields.offset_original = "+02:00";
    std::string const whole = testing::jpeg_file({testing::tiff_block(fields)});
    // 19 is the length of the date text, so date_end is the file length at which its last
    // character is first present.
    std::size_t const date_end = whole.find("2019:07:14 18:03:11") + 19;
    std::size_t const offset_end = whole.find("+02:00") + 6;
    // Every prefix is tried, from the empty file up to the whole one. The date appears at date_end
    // and gains its zone at offset_end, so a truncated file still gives whatever is complete in
    // it.
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        auto const found = taken("cut.jpg", whole.substr(0, length), "image/jpeg");
        auto const expected = length < date_end     ? std::nullopt
                              : length < offset_end ? exif("2019-07-14T18:03:11")
                                                    : exif("2019-07-14T18:03:11+02:00");
        EXPECT_EQ(found, expected) << length;
    }
    std::string const clip = testing::mp4_file({testing::mp4_epoch_offset + july_14_2019, 1, false});
    // The movie header's version, flags and 64-bit creation time.
    std::size_t const created_end = clip.find("mvhd") + 4 + 12;
    for (std::size_t length = 0; length <= clip.size(); ++length) {
        auto const found = taken("cut.mp4", clip.substr(0, length), "video/mp4");
        // Below created_end the creation time is incomplete and nothing is returned; from there on
        // the full UTC text appears.
        EXPECT_EQ(found, length < created_end ? std::nullopt : movie("2019-07-14T18:03:11Z")) << length;
    }
}

TEST_F(DateReaders, MovieHeaderAfterFourGibibytesOfMediaIsFoundByItsBoxHeaders)
{
    // A sparse file: the media data's 64-bit size points past 4 GiB, to the movie box at the end.
    std::uint64_t const media = (std::uint64_t{1} << 32) + 4096;
    // The length is given because the body holds NUL bytes.
    std::string const ftyp = testing::mp4_box("ftyp", std::string("isom\0\0\x02\0isom", 12));
    // The 64-bit size counts the box's own 16-byte header as well as its body.
    std::string const head = ftyp + testing::mp4_large_header("mdat", 16 + media);
    std::string const moov =
        testing::mp4_box("moov", testing::movie_header(testing::mp4_epoch_offset + july_14_2019, 0));
    auto const path = tree.file("huge.mp4", head);
    int const fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Writing at an offset past the end leaves a hole, so the file claims more than 4 GiB without
    // those bytes being written.
    ASSERT_EQ(::pwrite(fd, moov.data(), moov.size(), static_cast<off_t>(head.size() + media)),
              static_cast<ssize_t>(moov.size()));
    ::close(fd);
    auto const dates = read_item_dates(folder, "huge.mp4", "video/mp4");
    ASSERT_TRUE(dates);
    // The reported size is the file's length, with the hole counted, and the date is found only by
    // hopping from box header to box header.
    EXPECT_EQ(dates->size, head.size() + media + moov.size());
    EXPECT_EQ(dates->taken, movie("2019-07-14T18:03:11Z"));
}

TEST_F(DateReaders, FilesOfARealEncoder)
{
    // Uses the shell's command -v, so the test is skipped, not failed, when ffmpeg is not on the
    // PATH.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    std::string const dir = tree.root().string();
    // Without +faststart the muxer writes the movie box after the media data; with it, before.
    std::string const encode =
        "ffmpeg -v error -nostdin -f lavfi -i testsrc=size=32x32:rate=5 -t 1 -c:v mpeg4 "
        "-metadata creation_time=2020-05-06T07:08:09Z ";
    // The paths are single-quoted for the shell; std::system returns 0 only when ffmpeg succeeds.
    ASSERT_EQ(std::system((encode + "'" + dir + "/last.mp4'").c_str()), 0);
    ASSERT_EQ(std::system((encode + "-movflags +faststart '" + dir + "/first.mp4'").c_str()), 0);
    // A JPEG straight from the encoder carries no EXIF dates, which the plain.jpg case checks.
    ASSERT_EQ(
        std::system(
            ("ffmpeg -v error -nostdin -f lavfi -i color=c=red:s=16x16 -frames:v 1 '" + dir + "/plain.jpg'").c_str()),
        0);
    std::ifstream in(dir + "/plain.jpg", std::ios::binary);
    std::string const plain{std::istreambuf_iterator<char>(in), {}};
    ExifFields fields;
    fields.original = "2022:03:04 05:06:07";
    fields.offset_original = "-03:00";
    // The same real JPEG is rewritten with an EXIF block added, so its date with -03:00 should be
    // found.
    tree.file("camera.jpg", testing::with_exif(plain, testing::tiff_block(fields)));

    struct Case {
        std::string name;
        std::string_view type;
        std::optional<Taken> expected;
    };
    Case const cases[] = {
        {"last.mp4", "video/mp4", movie("2020-05-06T07:08:09Z")},
        {"first.mp4", "video/mp4", movie("2020-05-06T07:08:09Z")},
        {"plain.jpg", "image/jpeg", std::nullopt},
        {"camera.jpg", "image/jpeg", exif("2022-03-04T05:06:07-03:00")},
    };
    for (auto const& c : cases) {
        auto const dates = read_item_dates(folder, c.name, c.type);
        // The reader must succeed on every real file, even one that has no date.
        ASSERT_TRUE(dates) << c.name;
        EXPECT_EQ(dates->taken, c.expected) << c.name;
    }
}

// Keys may be percent-encoded and carry leading zeros. Unknown keys and empty pairs are ignored.
// Count must lie from 1 to 2000, while start may reach 2^64 - 1. Signs, fractions, hex, spaces,
// overflow and repeated keys are refused.
TEST(DatesQuery, StartAndCountAreDecimalsWithinBounds)
{
    struct Case {
        std::string_view query;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> decoded;
    };
    Case const cases[] = {
        {"start=0&count=2000", std::pair<std::uint64_t, std::uint64_t>{0, 2000}},
        {"count=1&start=4000", std::pair<std::uint64_t, std::uint64_t>{4000, 1}},
        {"start=%31%30&count=007&other=x&&", std::pair<std::uint64_t, std::uint64_t>{10, 7}},
        {"start=18446744073709551615&count=5", std::pair<std::uint64_t, std::uint64_t>{UINT64_MAX, 5}},
        {"", std::nullopt},
        {"count=5", std::nullopt},
        {"start=0", std::nullopt},
        {"start&count=5", std::nullopt},
        {"start=&count=5", std::nullopt},
        {"start=0&count=0", std::nullopt},
        {"start=0&count=2001", std::nullopt},
        {"start=-1&count=5", std::nullopt},
        {"start=+1&count=5", std::nullopt},
        {"start=1.5&count=5", std::nullopt},
        {"start=0x10&count=5", std::nullopt},
        {"start=%201&count=5", std::nullopt},
        {"start=1+&count=5", std::nullopt},
        {"start=18446744073709551616&count=5", std::nullopt},
        {"start=0&count=99999999999999999999999", std::nullopt},
        {"start=0&count=5&start=1", std::nullopt},
        {"start=0&count=5&count=5", std::nullopt},
    };
    for (auto const& c : cases) {
        auto const decoded = decode_dates_query(c.query);
        // Asserted first, so that each case's expected pair is read only when a value was
        // expected.
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value()) << c.query;
        if (decoded) {
            EXPECT_EQ(decoded->start, c.decoded->first) << c.query;
            EXPECT_EQ(decoded->count, c.decoded->second) << c.query;
        } else {
            // Every refusal is the same 400 with code invalidRequest and a message ending in a
            // full stop; the exact wording is pinned below.
            EXPECT_EQ(decoded.error().status, 400u) << c.query;
            EXPECT_EQ(decoded.error().code, "invalidRequest") << c.query;
            EXPECT_TRUE(decoded.error().message.ends_with(".")) << c.query;
        }
    }
    EXPECT_EQ(decode_dates_query("start=0").error().message,
              "Give count as a whole number from 1 to 2000: how many items to read.");
    EXPECT_EQ(decode_dates_query("count=1").error().message,
              "Give start as a whole number of 0 or more: the position of the first item.");
    // A repeated key gets its own message, whatever the other key holds.
    EXPECT_EQ(decode_dates_query("start=1&start=1&count=1").error().message, "Give start and count once each.");
}

TEST(DatesSlice, StopsOnceItsClientHasGone)
{
    TempTree tree;
    std::vector<MediaItem> items;
    // 3000 files, so a request for 2000 covers only part of the catalog.
    for (int i = 0; i < 3000; ++i) {
        std::string const name = "p" + std::to_string(i) + ".png";
        tree.file(name);
        items.push_back({std::to_string(i), name, name, "image", "image/png"});
    }
    boost::asio::thread_pool pool(2);
    auto state = AppState::create(tree.root(), 4173, pool);
    auto const folder = std::make_shared<platform::Folder const>(std::move(*platform::open_absolute(tree.root())));
    // The catalog takes the items and a shared handle on their folder, and returns the name that
    // dates() looks it up by.
    std::string const catalog = *state.catalogs().insert(std::move(items), folder);

    // Each call gets its own io_context. The completion handler rethrows, so an exception from
    // dates() leaves io.run() instead of being lost, and reply is filled by the time run returns.
    auto run = [&](ClientGone gone) {
        boost::asio::io_context io;
        std::optional<Result<std::string>> reply;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                reply = co_await dates(state, catalog, "start=0&count=2000", gone);
            },
            [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
        io.run();
        return std::move(*reply);
    };
    // A client still there gets every entry.
    std::atomic<int> asked{0};
    auto const whole = run([&] {
        ++asked;
        return false;
    });
    ASSERT_TRUE(whole);
    // 2000 entries were asked for; the expected 2001 braces are one per entry and one more.
    EXPECT_EQ(std::count(whole->begin(), whole->end(), '{'), 2001);
    // At least one question proves the callback is consulted; fewer than 2000 shows it is not
    // asked once for each file.
    EXPECT_GT(asked.load(), 0);
    EXPECT_LT(asked.load(), 2000) << "asked for every file";

    // One that leaves after the first question gets nothing: the reading stopped.
    std::atomic<int> questions{0};
    // False on the first question and true on every later one, so the client is gone from the
    // second check on.
    auto const left = run([&] { return ++questions > 1; });
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error(), abandoned_error()) << left.error().message;
    // State is destroyed before the pool at scope end, so join first lets any pool work finish
    // while the state still exists.
    pool.join();
}

}  // namespace
}  // namespace orvessa
