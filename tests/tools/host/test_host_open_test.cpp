// The test host's opens: below the extraction folder it makes the missing
// folders and follows no symbolic link; it opens only regular files, and a
// FIFO never blocks the open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <string>

#include "host/test_host.h"
#include "support/module_env.h"
#include "support/shell.h"

namespace ulmtest {
namespace {

class TestHostOpen : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_dir();
        root_ = dir_ + "/out";
        elsewhere_ = dir_ + "/elsewhere";
        ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(elsewhere_.c_str(), 0755), 0);
        host_.set_extract_root(root_);
    }
    bool opens_for_writing(const std::string& rel) {
        ulmhost::HostFile* f = host_.open_write(root_ + "/" + rel);
        if (f) host_.close(f);
        return f != nullptr;
    }
    ulmhost::TestHost host_;
    std::string dir_, root_, elsewhere_;
};

TEST_F(TestHostOpen, MakesMissingFoldersBelowTheRoot) {
    EXPECT_TRUE(opens_for_writing("a/b/c.txt"));
    EXPECT_TRUE(opens_for_writing("a/b/d.txt"));
    EXPECT_TRUE(opens_for_writing("a/e.txt"));
    struct stat st;
    EXPECT_EQ(::stat((root_ + "/a/b/c.txt").c_str(), &st), 0);
    EXPECT_EQ(::stat((root_ + "/a/e.txt").c_str(), &st), 0);
    // The folder of the last open, removed meanwhile, is made again.
    ASSERT_TRUE(run_tool("rm -rf '" + root_ + "/a'"));
    EXPECT_TRUE(opens_for_writing("a/f.txt"));
    EXPECT_EQ(::stat((root_ + "/a/f.txt").c_str(), &st), 0);
}

// A file system may report a write it could not make only at the close
// (NFS, a quota): the host's close of an output then answers failure, with
// the reason, which the module answers as a failed write.
TEST_F(TestHostOpen, AnOutputWhoseCloseFailsIsRefused) {
    ulmhost::HostFile* f = host_.open_write(root_ + "/late.txt");
    ASSERT_NE(f, nullptr);
    // The descriptor closed behind the host: its own close fails (EBADF).
    ASSERT_EQ(::close(f->fd), 0);
    EXPECT_EQ(host_.close_file(f), -1);
    EXPECT_EQ(host_.last_error(), root_ + "/late.txt: " + ulmhost::failure_text(EBADF));
    ulmhost::HostFile* whole = host_.open_write(root_ + "/whole.txt");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(host_.close_file(whole), 0);
}

TEST_F(TestHostOpen, RefusesEveryLinkBelowTheRoot) {
    ASSERT_EQ(::symlink(elsewhere_.c_str(), (root_ + "/src").c_str()), 0);
    ASSERT_EQ(::mkdir((root_ + "/real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere_.c_str(), (root_ + "/real/deeper").c_str()), 0);
    ASSERT_EQ(::symlink((elsewhere_ + "/leaf").c_str(), (root_ + "/leaf").c_str()), 0);
    struct Case {
        const char* rel;
        std::string why;
    };
    const Case cases[] = {
        {"src/x.txt", "refused: " + root_ + "/src is a symbolic link"},
        {"src/new/x.txt", "refused: " + root_ + "/src is a symbolic link"},
        {"real/deeper/x.txt", "refused: " + root_ + "/real/deeper is a symbolic link"},
        {"leaf", "refused: it is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_FALSE(opens_for_writing(c.rel));
        EXPECT_EQ(host_.last_error(), root_ + "/" + c.rel + ": " + c.why);
    }
    EXPECT_EQ(tool_output("ls -A '" + elsewhere_ + "'").size(), 0u);
    // The cached folder is no way around the walk.
    EXPECT_TRUE(opens_for_writing("real/ok.txt"));
    EXPECT_FALSE(opens_for_writing("real/deeper/x.txt"));
}

TEST_F(TestHostOpen, OnlyRegularFilesAndNoWaitOnAFifo) {
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((root_ + "/folder").c_str(), 0755), 0);
    EXPECT_FALSE(opens_for_writing("fifo"));
    EXPECT_FALSE(opens_for_writing("folder"));
    EXPECT_EQ(host_.open_read(root_ + "/fifo"), nullptr);
    EXPECT_EQ(host_.last_error(), root_ + "/fifo: a FIFO, not a file");
    EXPECT_EQ(host_.open_read(root_), nullptr);
    EXPECT_EQ(host_.last_error(), root_ + ": a directory, not a file");
    EXPECT_EQ(host_.open_read(root_ + "/none"), nullptr);
    EXPECT_EQ(host_.last_error(), root_ + "/none: no such file");
}

TEST_F(TestHostOpen, DigestsWhatIsWrittenInOrder) {
    host_.digest_writes(
        [](uint32_t sum, const uint8_t* p, size_t n) { return static_cast<uint32_t>(crc32_z(sum, p, n)); });
    auto write_file_as = [&](const std::string& rel, bool jump) {
        ulmhost::HostFile* f = host_.open_write(root_ + "/" + rel);
        EXPECT_FALSE(host_.last_closed_output().digest_known);  // until this one is closed
        uint64_t put = 0;
        EXPECT_EQ(host_.write(f, "hello, ", 7, &put), 0);
        if (jump) EXPECT_EQ(host_.seek(f, 0, 0), 0);
        EXPECT_EQ(host_.write(f, "world\n", 6, &put), 0);
        EXPECT_EQ(host_.close_file(f), 0);
    };
    write_file_as("in-order.txt", false);
    EXPECT_TRUE(host_.last_closed_output().digest_known);
    EXPECT_EQ(host_.last_closed_output().bytes, 13u);
    EXPECT_EQ(host_.last_closed_output().digest, 0xf4247453u);  // crc32 of "hello, world\n"
    // A write anywhere but at the end: the sum would not be the file's, and
    // the size is the furthest byte written.
    write_file_as("jumped.txt", true);
    EXPECT_FALSE(host_.last_closed_output().digest_known);
    EXPECT_EQ(host_.last_closed_output().bytes, 7u);
}

}  // namespace
}  // namespace ulmtest
