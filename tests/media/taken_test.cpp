// The calendar rules of recorded dates: what counts as a date taken, an offset, a UTC time.
#include "media/taken.hpp"

#include <gtest/gtest.h>

namespace orvessa {
namespace {

TEST(Taken, ExifDateTimesAreRealDatesOrNothing)
{
    struct Case {
        std::string_view value;
        std::optional<std::string> text;
    };
    Case const cases[] = {
        {std::string_view("2019:07:14 18:03:11\0", 20), "2019-07-14T18:03:11"},
        {"2019:07:14 18:03:11", "2019-07-14T18:03:11"},  // without its NUL
        {"2019-07-14 18:03:11", "2019-07-14T18:03:11"},  // dashes, as some programs write
        {"2020:02:29 00:00:00", "2020-02-29T00:00:00"},  // a leap day
        {"0001:01:01 00:00:00", "0001-01-01T00:00:00"},
        {"9999:12:31 23:59:59", "9999-12-31T23:59:59"},
        {"0000:00:00 00:00:00", std::nullopt},  // a camera whose clock was never set
        {"    :  :     :  :  ", std::nullopt},
        {"", std::nullopt},
        {"2019:07:14 18:03", std::nullopt},  // too short
        {"2019:02:29 10:00:00", std::nullopt},
        {"1900:02:29 10:00:00", std::nullopt},  // not a leap year: divisible by 100
        {"2019:13:01 10:00:00", std::nullopt},
        {"2019:04:31 10:00:00", std::nullopt},
        {"2019:07:00 10:00:00", std::nullopt},
        {"2019:07:14 24:00:00", std::nullopt},
        {"2019:07:14 18:60:00", std::nullopt},
        {"2019:07:14 18:03:60", std::nullopt},
        {"2019:07-14 18:03:11", std::nullopt},  // separators mixed
        {"2019:07:14T18:03:11", std::nullopt},
        {"2019:07:14 18-03-11", std::nullopt},
        {"+019:07:14 18:03:11", std::nullopt},
        {"2019:07:1  18:03:11", std::nullopt},
    };
    for (auto const& c : cases) EXPECT_EQ(exif_date_time(c.value), c.text) << c.value;
}

TEST(Taken, ExifOffsetsAreZonesOrNothing)
{
    struct Case {
        std::string_view value;
        std::optional<std::string> text;
    };
    Case const cases[] = {
        {std::string_view("+02:00\0", 7), "+02:00"},
        {"-05:30", "-05:30"},
        {"+00:00", "+00:00"},
        {"+14:00", "+14:00"},
        {"+15:00", std::nullopt},
        {"+02:60", std::nullopt},
        {"   :  ", std::nullopt},
        {"02:00", std::nullopt},
        {"+0200", std::nullopt},
        {"Z", std::nullopt},
    };
    for (auto const& c : cases) EXPECT_EQ(exif_offset(c.value), c.text) << c.value;
}

TEST(Taken, UtcTextsHoldFourDigitYears)
{
    EXPECT_EQ(utc_text(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utc_text(1'563'127'391), "2019-07-14T18:03:11Z");
    EXPECT_EQ(utc_text(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(utc_text(-2'082'844'800), "1904-01-01T00:00:00Z");
    EXPECT_EQ(utc_text(253'402'300'799), "9999-12-31T23:59:59Z");
    EXPECT_EQ(utc_text(253'402'300'800), std::nullopt);
    EXPECT_EQ(utc_text(-62'135'596'800), "0001-01-01T00:00:00Z");
    EXPECT_EQ(utc_text(-62'135'596'801), std::nullopt);
    // A file time far out is brought to the nearest one the text can hold.
    EXPECT_EQ(utc_text_clamped(INT64_MAX), "9999-12-31T23:59:59Z");
    EXPECT_EQ(utc_text_clamped(INT64_MIN), "0001-01-01T00:00:00Z");
    EXPECT_EQ(utc_text_clamped(981'173'106), "2001-02-03T04:05:06Z");
}

}  // namespace
}  // namespace orvessa
