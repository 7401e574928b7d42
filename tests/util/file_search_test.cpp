#include "util/file_search.h"

#include "core/detect_support.h"

namespace ulmtest {
namespace {

class FileSearch : public DetectTest {
protected:
    // Searches from `from` (forward) or up to it (back) in b; the file stands
    // elsewhere, as the searches go by the offsets they are given. The
    // match's offset, or -1 when there is none.
    int64_t from(const Bytes& b, uint64_t at, const char* pattern, uint64_t n, uint64_t limit = 0) {
        host_file_t* f = mem_file(b);
        host_fseek(f, 7, 0, ctx());
        uint64_t hit = 0;
        const int rc = file_search_from(f, at, pattern, n, limit, &hit, ctx());
        return found(rc, hit);
    }
    int64_t back(const Bytes& b, uint64_t end, const char* pattern, uint32_t n, uint64_t limit = 0) {
        host_file_t* f = mem_file(b);
        host_fseek(f, 7, 0, ctx());
        uint64_t hit = 0;
        const int rc = file_search_back(f, end, pattern, n, limit, &hit, ctx());
        return found(rc, hit);
    }
    static int64_t found(int rc, uint64_t hit) {
        EXPECT_GE(rc, 0);
        return rc == 1 ? static_cast<int64_t>(hit) : -1;
    }
};

TEST_F(FileSearch, ArgumentChecks) {
    host_file_t* f = mem_file(filler(100));
    uint64_t at = 0;
    EXPECT_EQ(file_search_from(f, 0, nullptr, 4, 0, &at, ctx()), -2);
    EXPECT_EQ(file_search_from(nullptr, 0, "abcd", 4, 0, &at, ctx()), -2);
    EXPECT_EQ(file_search_from(f, 0, "abcd", 4, 0, nullptr, ctx()), -2);
    EXPECT_EQ(file_search_back(f, 100, "abcd", 4, 0, nullptr, ctx()), -2);
    EXPECT_EQ(file_search_from(f, 0, "ab", 2, 0, &at, ctx()), -3);
    std::string big(1024, 'x');
    EXPECT_EQ(file_search_from(f, 0, big.data(), 1024, 0, &at, ctx()), -3);
    EXPECT_EQ(file_search_back(f, 100, "ab", 2, 0, &at, ctx()), -3);
    // No file position reaches past the host's signed range.
    EXPECT_EQ(file_search_from(f, UINT64_MAX, "abcd", 4, 0, &at, ctx()), 0);
    EXPECT_EQ(file_search_back(f, UINT64_MAX, "abcd", 4, 0, &at, ctx()), 0);
}

TEST_F(FileSearch, ForwardFindsAcrossWindows) {
    Bytes b = filler(5000);
    put(b, 1022, "WXYZQ");  // straddles offset 1,024 of the search start
    EXPECT_EQ(from(b, 0, "WXYZQ", 5), 1022);
    put(b, 4000, "MARKER");
    EXPECT_EQ(from(b, 1030, "MARKER", 6), 4000);
    EXPECT_EQ(from(b, 4001, "MARKER", 6), -1);
    // The limit stops the search after the windows that cover it.
    Bytes c = filler(3000);
    put(c, 1500, "MARK");
    EXPECT_EQ(from(c, 0, "MARK", 4, 1021), -1);
    EXPECT_EQ(from(c, 0, "MARK", 4, 1022), 1500);
    EXPECT_EQ(from(Bytes{'a', 'b'}, 0, "abc", 3), -1);
}

TEST_F(FileSearch, ZeroByteEndsTheComparison) {
    Bytes b = filler(200);
    put(b, 50, lit("ab\0zz"));
    EXPECT_EQ(from(b, 0, lit("ab\0cd").c_str(), 5), 50);
}

TEST_F(FileSearch, BackwardFindsTheLastOccurrence) {
    Bytes b = filler(5000);
    put(b, 100, "TOKEN");
    put(b, 2040, "TOKEN");  // crosses the boundary between two backward windows
    EXPECT_EQ(back(b, 5000, "TOKEN", 5), 2040);
    EXPECT_EQ(back(b, 2044, "TOKEN", 5), 100);  // must end at or before the position
    EXPECT_EQ(back(b, 2045, "TOKEN", 5), 2040);
    EXPECT_EQ(back(b, 10, "TWELVE-BYTES", 12), -1);
    EXPECT_EQ(back(b, 0, "TOKEN", 5), -1);
    // A limit looks only that far back.
    EXPECT_EQ(back(b, 3000, "TOKEN", 5, 1000), 2040);
    EXPECT_EQ(back(b, 3000, "TOKEN", 5, 900), -1);
    EXPECT_EQ(back(b, 3000, "TOKEN", 5, 2900), 2040);
    EXPECT_EQ(back(b, 2000, "TOKEN", 5, 1900), 100);
    EXPECT_EQ(back(b, 2000, "TOKEN", 5, 1890), -1);
}

TEST_F(FileSearch, BackwardCoversEveryPosition) {
    // One occurrence at each of many places; each is found from just behind it.
    for (int64_t where : {0, 1, 1019, 1020, 1021, 1024, 2038, 2047, 3100}) {
        Bytes b = filler(4000);
        put(b, size_t(where), "@@@@");
        EXPECT_EQ(back(b, 4000, "@@@@", 4), where) << where;
        EXPECT_EQ(from(b, 0, "@@@@", 4), where) << where;
    }
}

}  // namespace
}  // namespace ulmtest
