// Where a download's bytes go until the whole body has arrived.
//
// A staged file has the target's own name and lies in a hidden folder beside the target,
// ".<name>.corvane-part-XXXXXXXX". It is moved onto the target only when complete, so a
// failed or cut-off download never leaves a half file under the name the library points
// at; and as the file is created under its own name first, a name the file system
// refuses is found before any byte is fetched.
//
// Whoever writes a staged file holds an advisory lock (flock) on it until it is moved or
// removed. The lock goes with the open file, not the process, so two downloads of one
// target in this process are kept apart as two processes are; and a staged file that
// nobody holds is a leftover of a process that was killed, which the next download of
// that target removes. The staged files of downloads still running when the last window
// closes are removed as the process ends.
#pragma once

#include <filesystem>
#include <string_view>

#include "framework/expected.hpp"

namespace corvane::cmd {

class StagedFile {
  public:
    // Removes the leftovers of `target` that nobody holds, then creates a staged file.
    // Fails with the file system's text; a lock the file system refuses (a network file
    // system without a lock service answers ENOLCK) fails it too, leaving nothing behind.
    static Expected<StagedFile> create(const std::filesystem::path& target);

    // flock(2), or what a test puts in its place to stand in for a file system whose
    // locks answer otherwise than a local disk's.
    using LockCall = int (*)(int fd, int operation);
    static Expected<StagedFile> create(const std::filesystem::path& target, LockCall lock);

    StagedFile(StagedFile&& o) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    // Plain write(2) of the whole chunk: no buffer of our own, no flush.
    Status write(std::string_view data);
    // Puts the finished file in place of the target (replacing an earlier download).
    Status commit();
    // Removes the staged file; safe to call more than once.
    void discard();

  private:
    StagedFile(int fd, std::filesystem::path folder, std::filesystem::path target);
    std::filesystem::path file() const { return folder_ / target_.filename(); }

    int fd_ = -1;
    std::filesystem::path folder_;  // the hidden folder; empty once released
    std::filesystem::path target_;
};

}  // namespace corvane::cmd
