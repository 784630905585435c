// The size of the loader's next chunk, from the last chunk's rows and time and the session's round
// trip: a table of cases at distances from none to far beyond a chunk's time.
#include "ChunkedLoad.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

struct SizeCase {
    const char* name;
    int rows;
    microseconds took, roundTrip;
    int most, next;
};

class NextChunkRowsTest : public testing::TestWithParam<SizeCase> {};

TEST_P(NextChunkRowsTest, FitsTheRowsTimeWhateverTheDistance) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(NextChunkRows(c.rows, c.took, c.roundTrip, c.most), c.next);
}

// clang-format off
const SizeCase kSizeCases[] = {
    // name                                     rows  took                 round trip          most  next
    {"near_fast_rows_keep_the_most",             419, milliseconds(8),     microseconds(100),  419,  419},
    {"near_slow_rows_shrink_to_50ms",            400, milliseconds(200),   microseconds(0),    419,  100},
    {"near_very_slow_rows_go_down_to_one",       100, milliseconds(10000), microseconds(0),    419,  1},
    {"a_slow_moment_keeps_the_size",             419, milliseconds(180),   milliseconds(100),  419,  419},
    {"twice_the_time_keeps_the_size",            400, milliseconds(100),   microseconds(0),    419,  400},
    {"more_than_twice_shrinks",                  400, milliseconds(101),   microseconds(0),    419,  198},
    {"far_round_trip_alone_keeps_the_most",      419, milliseconds(102),   milliseconds(100),  419,  419},
    {"far_round_trip_is_not_counted_as_rows",    400, milliseconds(300),   milliseconds(100),  419,  100},
    {"beyond_two_round_trips_no_shrinking",      419, milliseconds(250),   milliseconds(200),  419,  419},
    {"growth_at_most_fourfold",                   10, milliseconds(51),    milliseconds(50),   419,  40},
    {"growth_to_what_fits",                       10, milliseconds(60),    milliseconds(10),   419,  10},
    {"one_row_grows",                              1, milliseconds(11),    milliseconds(10),   419,  4},
    {"time_below_the_round_trip_counts_as_none",  50, milliseconds(9),     milliseconds(10),   419,  200},
    {"never_beyond_what_a_statement_takes",      200, milliseconds(1),     microseconds(0),    209,  209},
    {"one_row_a_statement",                        1, milliseconds(1),     microseconds(0),    1,    1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, NextChunkRowsTest, testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
