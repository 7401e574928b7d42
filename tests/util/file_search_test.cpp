#include "util/file_search.h"

#include "core/detect_support.h"

namespace ulmtest {
namespace {

class FileSearch : public DetectTest {
protected:
    host_file_t* at(const Bytes& b, int64_t pos) {
        host_file_t* f = mem_file(b);
        host_fseek(f, pos, 0, ctx());
        return f;
    }
};

TEST_F(FileSearch, ArgumentChecks) {
    host_file_t* f = mem_file(filler(100));
    EXPECT_EQ(file_find(f, nullptr, 4, ctx()), -2);
    EXPECT_EQ(file_find(nullptr, "abcd", 4, ctx()), -2);
    EXPECT_EQ(file_find(f, "ab", 2, ctx()), -3);
    std::string big(1024, 'x');
    EXPECT_EQ(file_find(f, big.data(), 1024, ctx()), -3);
    EXPECT_EQ(file_find_last(f, "ab", 2, ctx()), -3);
}

TEST_F(FileSearch, ForwardFindsAcrossWindows) {
    Bytes b = filler(5000);
    put(b, 1022, "WXYZQ");  // straddles offset 1,024 of the search start
    EXPECT_EQ(file_find(at(b, 0), "WXYZQ", 5, ctx()), 1022);
    put(b, 4000, "MARKER");
    EXPECT_EQ(file_find(at(b, 1030), "MARKER", 6, ctx()), 4000);
    EXPECT_EQ(file_find(at(b, 4001), "MARKER", 6, ctx()), -1);
    // The limit stops the search after the windows that cover it.
    Bytes c = filler(3000);
    put(c, 1500, "MARK");
    EXPECT_EQ(file_find_within(at(c, 0), "MARK", 4, 1021, ctx()), -1);
    EXPECT_EQ(file_find_within(at(c, 0), "MARK", 4, 1022, ctx()), 1500);
    EXPECT_EQ(file_find(at(Bytes{'a', 'b'}, 0), "abc", 3, ctx()), -1);
}

TEST_F(FileSearch, ZeroByteEndsTheComparison) {
    Bytes b = filler(200);
    put(b, 50, lit("ab\0zz"));
    EXPECT_EQ(file_find(at(b, 0), lit("ab\0cd").data(), 5, ctx()), 50);
}

TEST_F(FileSearch, BackwardFindsTheLastOccurrence) {
    Bytes b = filler(5000);
    put(b, 100, "TOKEN");
    put(b, 2040, "TOKEN");  // crosses the boundary between two backward windows
    EXPECT_EQ(file_find_last(at(b, 5000), "TOKEN", 5, ctx()), 2040);
    EXPECT_EQ(file_find_last(at(b, 2044), "TOKEN", 5, ctx()), 100);  // must end at or before the position
    EXPECT_EQ(file_find_last(at(b, 2045), "TOKEN", 5, ctx()), 2040);
    EXPECT_EQ(file_find_last(at(b, 10), "TWELVE-BYTES", 12, ctx()), -1);
    EXPECT_EQ(file_find_last(at(b, 0), "TOKEN", 5, ctx()), -1);
    // A limit looks only that far back.
    EXPECT_EQ(file_find_last_within(at(b, 3000), "TOKEN", 5, 1000, ctx()), 2040);
    EXPECT_EQ(file_find_last_within(at(b, 3000), "TOKEN", 5, 900, ctx()), -1);
    EXPECT_EQ(file_find_last_within(at(b, 3000), "TOKEN", 5, 2900, ctx()), 2040);
    EXPECT_EQ(file_find_last_within(at(b, 2000), "TOKEN", 5, 1900, ctx()), 100);
    EXPECT_EQ(file_find_last_within(at(b, 2000), "TOKEN", 5, 1890, ctx()), -1);
}

TEST_F(FileSearch, BackwardCoversEveryPosition) {
    // One occurrence at each of many places; each is found from just behind it.
    for (int64_t where : {0, 1, 1019, 1020, 1021, 1024, 2038, 2047, 3100}) {
        Bytes b = filler(4000);
        put(b, size_t(where), "@@@@");
        EXPECT_EQ(file_find_last(at(b, 4000), "@@@@", 4, ctx()), where) << where;
        EXPECT_EQ(file_find(at(b, 0), "@@@@", 4, ctx()), where) << where;
    }
}

}  // namespace
}  // namespace ulmtest
