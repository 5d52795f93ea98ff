// Staged files on file systems whose locks answer otherwise than a local disk's. Both
// stand in through the lock call StagedFile::create takes: one without a lock service
// (NFS mounted without lockd), and one that grants flock as a byte-range lock, exclusive
// only on a file open for writing (NFS with its lock service).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/staged_file.hpp"

namespace corvane::cmd {
namespace {

namespace fs = std::filesystem;

int no_lock_service(int, int) {
    errno = ENOLCK;
    return -1;
}

int byte_range_flock(int fd, int operation) {
    if ((operation & LOCK_EX) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    return ::flock(fd, operation);
}

class StagedFileLocks : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = fs::temp_directory_path() / "corvane-staged-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
};

TEST_F(StagedFileLocks, ARefusedLockFailsWithItsOwnErrorAndLeavesNothing) {
    auto staged = StagedFile::create(dir_ / "mod.scs", no_lock_service);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), std::strerror(ENOLCK));
    EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(StagedFileLocks, LeftoversGoWhereAnExclusiveLockNeedsAFileOpenForWriting) {
    const fs::path target = dir_ / "mod.scs";
    const fs::path leftover = dir_ / ".mod.scs.corvane-part-0badf00d";
    fs::create_directory(leftover);
    std::ofstream(leftover / "mod.scs") << "a killed download's bytes";
    auto running = StagedFile::create(target, byte_range_flock);
    ASSERT_TRUE(running) << running.error();
    EXPECT_FALSE(fs::exists(leftover));

    // One that is held is no leftover.
    auto next = StagedFile::create(target, byte_range_flock);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(names().size(), 2u);
    ASSERT_TRUE(running->commit());
    EXPECT_EQ(names().size(), 2u);  // the target and the second staged file
}

}  // namespace
}  // namespace corvane::cmd
