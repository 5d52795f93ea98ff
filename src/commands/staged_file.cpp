#include "commands/staged_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "framework/runtime.hpp"

namespace corvane::cmd {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSuffixLength = 8;

std::string os_error_text(int err) {
    return std::system_category().message(err);
}

// The hidden folder's name without its random suffix. The target's name is cut so that
// the folder's name stays within the file system's limit whenever the target's does.
std::string folder_prefix(const fs::path& target) {
    return "." + target.filename().string().substr(0, 200) + ".corvane-part-";
}

bool same_file(int fd, const fs::path& path) {
    struct stat open_file {
    }, named{};
    return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// The staged files of this process's running downloads (hidden folder -> file), for the
// removal at exit.
std::mutex g_running_mutex;
std::map<std::string, std::string>& running() {
    static auto* files = new std::map<std::string, std::string>;  // outlives exit
    return *files;
}

void remove_running_staged_files() {
    std::lock_guard lock(g_running_mutex);
    for (const auto& [folder, file] : running()) {
        ::unlink(file.c_str());
        ::rmdir(folder.c_str());
    }
}

void track(const fs::path& folder, const fs::path& file) {
    static std::once_flag hooked;
    std::call_once(hooked, [] { fw::set_exit_cleanup(remove_running_staged_files); });
    std::lock_guard lock(g_running_mutex);
    running()[folder.string()] = file.string();
}

void untrack(const fs::path& folder) {
    std::lock_guard lock(g_running_mutex);
    running().erase(folder.string());
}

// A leftover is a staged file of this very target that no download holds. An empty
// hidden folder goes too: if its owner is about to create its file there, it finds the
// folder gone and makes another.
void remove_leftovers(const fs::path& target, StagedFile::LockCall lock) {
    const std::string prefix = folder_prefix(target);
    std::error_code ec;
    fs::directory_iterator it(target.parent_path().empty() ? "." : target.parent_path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix))
            continue;
        // Only a real folder: through a link the file removed could be anyone's.
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() != fs::file_type::directory)
            continue;
        const fs::path folder = it->path();
        const fs::path file = folder / target.filename();
        // For writing: a network file system that grants flock as a byte-range lock
        // grants an exclusive one only on a file open for writing.
        int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                ::rmdir(folder.c_str());
            continue;
        }
        if (lock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, file)) {
            ::unlink(file.c_str());
            ::rmdir(folder.c_str());
        }
        ::close(fd);
    }
}

}  // namespace

Expected<StagedFile> StagedFile::create(const fs::path& target) {
    return create(target, ::flock);
}

Expected<StagedFile> StagedFile::create(const fs::path& target, LockCall lock) {
    remove_leftovers(target, lock);
    std::random_device rd;
    const std::string prefix = folder_prefix(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[kSuffixLength + 1];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
        const fs::path folder = target.parent_path() / (prefix + suffix);
        if (::mkdir(folder.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return fail(os_error_text(errno));
        }
        const fs::path file = folder / target.filename();
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int err = errno;
            ::rmdir(folder.c_str());
            if (err == ENOENT)
                continue;  // another download took the folder for a leftover
            return fail(os_error_text(err));
        }
        int locked;
        do {
            locked = lock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            // Another try would meet the same file system: what was made goes, and the
            // lock's own error is the answer.
            const int err = errno;
            if (same_file(fd, file))
                ::unlink(file.c_str());
            ::close(fd);
            ::rmdir(folder.c_str());
            return fail(os_error_text(err));
        }
        // Until the lock is ours another download may take the file for a leftover;
        // then it is gone from its name, and we start again.
        if (!same_file(fd, file)) {
            ::close(fd);
            ::rmdir(folder.c_str());
            continue;
        }
        track(folder, file);
        return StagedFile(fd, folder, target);
    }
    return fail(os_error_text(EEXIST));
}

StagedFile::StagedFile(int fd, fs::path folder, fs::path target)
    : fd_(fd), folder_(std::move(folder)), target_(std::move(target)) {}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      folder_(std::exchange(o.folder_, fs::path())),
      target_(std::move(o.target_)) {}

StagedFile::~StagedFile() {
    discard();
}

Status StagedFile::write(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

Status StagedFile::commit() {
    // Moved while the lock is still held, so that nobody takes it for a leftover.
    if (::rename(file().c_str(), target_.c_str()) != 0) {
        const int err = errno;
        discard();
        return fail(os_error_text(err));
    }
    const int closed = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
    ::rmdir(folder_.c_str());
    untrack(folder_);
    folder_.clear();
    if (closed != 0)
        return fail(os_error_text(closed));
    return ok();
}

void StagedFile::discard() {
    if (folder_.empty())
        return;
    ::unlink(file().c_str());
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    ::rmdir(folder_.c_str());
    untrack(folder_);
    folder_.clear();
}

}  // namespace corvane::cmd
