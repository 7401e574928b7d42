// Extraction below a directory: the path helpers, and the confinement of
// hostile member names under the directory the host gave.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/handle_rig.h"
#include "core/path_confine.h"
#include "core/paths.h"
#include "support/module_env.h"

namespace {

using rig::HandleRig;

// The buffer is filled with '#' and has no terminator of its own, so reading it as a string relies
// on a successful join having written the NUL within cap. After a refusal the buffer is not read.
// Passing name.c_str() ends the name at its first NUL, which the "safe" case below depends on.
std::string join(const char* dir, const std::string& name, path_join_status* st = nullptr, uint64_t cap = 1024) {
    std::vector<char> out(cap, '#');
    path_join_status s = path_join_confined(out.data(), cap, dir, name.c_str());
    if (st) *st = s;
    return s == PATH_JOIN_OK ? std::string(out.data()) : std::string("<refused>");
}

TEST(PathConfine, HostileNamesStayBelowTheDirectory) {
    struct Case {
        // A std::string rather than a pointer, so that a name can hold bytes behind a NUL: the
        // length 16 of the last case is 4 for "safe", 1 for the NUL and 11 for the rest.
        std::string name;
        const char* want;
    };
    // Parent components are dropped, not resolved: "a/../../b" becomes out/a/b, where resolving
    // would lose the "a". Empty and "." components vanish the same way, and a name with no
    // component left is refused instead of giving the directory itself.
    const Case cases[] = {
        {"a/b.txt", "out/a/b.txt"},
        {"a\\b.txt", "out/a/b.txt"},
        {"/etc/passwd", "out/etc/passwd"},
        {"\\windows\\system32\\x.dll", "out/windows/system32/x.dll"},
        {"\\\\server\\share\\x", "out/server/share/x"},
        {"C:\\boot.ini", "out/boot.ini"},
        {"c:relative.txt", "out/relative.txt"},
        {"D:", "<refused>"},
        {"../../etc/passwd", "out/etc/passwd"},
        {"..\\..\\x", "out/x"},
        {"a/../../b", "out/a/b"},
        {"a/./b//c/", "out/a/b/c"},
        {"./x", "out/x"},
        {"..", "<refused>"},
        {"../", "<refused>"},
        {"/", "<refused>"},
        {"", "<refused>"},
        {"... /x", "out/x"},        // dots and blanks, which some systems trim to ".."
        {"a/.. /b", "out/a/b"},
        {"...", "<refused>"},
        {"..a/b..", "out/..a/b.."},  // dots inside a name are a name
        {".hidden", "out/.hidden"},
        {"a:b", "out/b"},            // read as a drive in front
        {"x/c:y", "out/x/c:y"},      // only the first component can carry a drive
        {std::string("safe\0/../../evil", 16), "out/safe"},
    };
    for (const Case& c : cases) EXPECT_EQ(join("out", c.name), c.want) << "name: " << c.name;
}

// Only separators are adjusted in the directory: backslashes turn into slashes and a trailing
// slash is not doubled. An empty or null directory gives a relative path, not one at the root, and
// the name is still stripped of its parent components.
TEST(PathConfine, DirectoryIsTakenAsTheHostGaveIt) {
    EXPECT_EQ(join("out\\sub", "a\\b.txt"), "out/sub/a/b.txt");
    EXPECT_EQ(join("out/", "x"), "out/x");
    EXPECT_EQ(join("", "x"), "x");
    EXPECT_EQ(join(nullptr, "../x"), "x");
    EXPECT_EQ(join("/", "x"), "/x");
}

TEST(PathConfine, PathLongerThanTheBufferIsRefusedNotCut) {
    path_join_status st;
    std::string dir(20, 'd');
    // 20 + '/' + 10 + NUL = 32 fits exactly; one more byte does not.
    EXPECT_EQ(join(dir.c_str(), std::string(10, 'n'), &st, 32), dir + "/" + std::string(10, 'n'));
    EXPECT_EQ(st, PATH_JOIN_OK);
    // 20 + 1 + 11 + 1 = 33 bytes, one too many.
    EXPECT_EQ(join(dir.c_str(), std::string(11, 'n'), &st, 32), "<refused>");
    EXPECT_EQ(st, PATH_JOIN_TOO_LONG);
    // Also 33 bytes, but here the first component still fits and the second one overflows, so the
    // room has to be checked for each component.
    EXPECT_EQ(join(dir.c_str(), "a/" + std::string(9, 'n'), &st, 32), "<refused>");
    EXPECT_EQ(st, PATH_JOIN_TOO_LONG);
    // The directory with its NUL fills the 32 bytes exactly and leaves no room for the separator
    // and the name.
    EXPECT_EQ(join(std::string(31, 'd').c_str(), "x", &st, 32), "<refused>");
    EXPECT_EQ(st, PATH_JOIN_TOO_LONG);
    // Both refusals look alike in the returned string; the status tells a name that left nothing
    // from one that was too long.
    EXPECT_EQ(join("out", "../..", &st, 32), "<refused>");
    EXPECT_EQ(st, PATH_JOIN_EMPTY);
}

// path_to_dir works in place and may add one character, so its buffer needs a spare byte. A second
// call adds nothing, and empty text stays empty, since a slash there would turn it into the root.
TEST(PathHelpers, DirectoriesSeparatorsAndBaseNames) {
    char buf[32] = "out\\sub";
    path_to_dir(buf);
    EXPECT_STREQ(buf, "out/sub/");
    path_to_dir(buf);
    EXPECT_STREQ(buf, "out/sub/");
    char empty[4] = "";
    path_to_dir(empty);
    EXPECT_STREQ(empty, "");
    char seps[16] = "a\\b\\c";
    path_unix_separators(seps);
    EXPECT_STREQ(seps, "a/b/c");

    struct Case {
        const char* text;
        const char* want;
    };
    // A backslash does not always separate: "x\c.txt" is cut to "c.txt" while "ab\cd" stays whole.
    // A trailing slash gives an empty base name.
    const Case cases[] = {
        {"a/b", "b"},         {"x\\c.txt", "c.txt"}, {"C:\\x\\y", "y"},     {"ab\\cd", "ab\\cd"},
        {"\\x\\y", "y"},      {".\\y", "y"},         {"..\\z", "z"},         {"name.gz", "name.gz"},
        {"dir/", ""},         {"", ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(path_basename(c.text), c.want) << c.text;
    EXPECT_EQ(path_basename(nullptr), nullptr);
}

// Any failure of stat counts as absent, not just a missing file.
bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

TEST_F(HandleRig, ExtractToPathWritesOnlyBelowTheDirectory) {
    std::string root = ulmtest::temp_dir();
    host_.set_extract_root(root);
    auto bytes = rig::trec({{"m", "payload", 0}, {"d", "", rig::REC_DIR}});
    arc_handle_t* h = open(bytes, 1, rig::only<&rig::kTrec>);
    ASSERT_NE(h, nullptr);
    int err = 0;
    arc_member_t* m = arc_first_member(h, &err);
    ASSERT_NE(m, nullptr);

    // The test creates neither this directory nor "sub" below it; the extractions that follow
    // succeed all the same.
    std::string dir = root + "/out";
    EXPECT_EQ(arc_extract_to_path(h, m, dir.c_str(), "../../escaped.txt"), 0);
    EXPECT_EQ(ulmtest::read_file(dir + "/escaped.txt"), (std::vector<uint8_t>{'p', 'a', 'y', 'l', 'o', 'a', 'd'}));
    EXPECT_FALSE(exists(root + "/escaped.txt"));
    EXPECT_EQ(arc_extract_to_path(h, m, dir.c_str(), "sub\\inner.bin"), 0);
    EXPECT_TRUE(exists(dir + "/sub/inner.bin"));
    // The host was handed the path with its backslash already turned into a slash.
    EXPECT_EQ(host_.last_opened_path(), dir + "/sub/inner.bin");

    // Names that leave nothing, or do not fit, are refused without an open.
    size_t opens = host_.opens();
    // Both join failures come back as ARCERR_CREATE, the same code as a failed open, so only the
    // unchanged open count shows that the host was not asked.
    EXPECT_EQ(arc_extract_to_path(h, m, dir.c_str(), "../.."), ARCERR_CREATE);
    EXPECT_EQ(arc_extract_to_path(h, m, dir.c_str(), std::string(1100, 'n').c_str()), ARCERR_CREATE);
    EXPECT_EQ(host_.opens(), opens);

    // A place the host will not open for writing.
    EXPECT_EQ(arc_extract_to_path(h, m, "/nonexistent-ulm-dir", "x"), ARCERR_CREATE);

    // A directory member is no file to make.
    arc_member_t* d = arc_next_member(h, &err);
    ASSERT_NE(d, nullptr);
    // Counted afresh, because the attempt on the nonexistent directory may have raised the number.
    opens = host_.opens();
    EXPECT_EQ(arc_extract_to_path(h, d, dir.c_str(), "d"), 0);
    EXPECT_EQ(host_.opens(), opens);
}

}  // namespace
