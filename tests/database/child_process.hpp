// Runs a program of our own build as a child process, with its output in pipes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace corvane::test {

// Spawns a program with its standard output and error going to pipes. read_line drains output one
// byte at a time, wait drains error and then reaps the child, and the destructor kills and reaps a
// child whose status was never collected.
class ChildProcess {
  public:
    // `env` replaces the environment when given ("NAME=value" entries).
    ChildProcess(const std::vector<std::string>& argv,
                 const std::optional<std::vector<std::string>>& env = std::nullopt) {
        // Both pipes are close-on-exec, so the child keeps only the copies moved onto 1 and 2; the
        // parent closes its write ends after spawning, so its reads see end of file once the
        // child's copies are gone.
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> args, envp;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (env) {
            for (auto& e : *env)
                envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
        }
        // argv[0] is taken as the path itself, with no search of PATH; without `env` the child
        // gets this process's environment.
        if (::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(),
                          env ? envp.data() : environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~ChildProcess() {
        // Only a child whose status was never collected is killed and reaped here, so no zombie
        // outlives the object.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
        if (err_ >= 0)
            ::close(err_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads standard output up to and including the next line feed.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::string line;
        char c;
        // Reading byte by byte leaves anything after the line feed in the pipe for the next call;
        // a timeout or end of file returns whatever partial line was read.
        while (wait_readable(out_, timeout) && ::read(out_, &c, 1) == 1) {
            if (c == '\n')
                return line;
            line.push_back(c);
        }
        return line;
    }

    // Waits for the exit (killing the child after `timeout`) and gives its exit status,
    // or -1 when it did not exit by itself. Standard error is collected meanwhile.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        char buf[4096];
        // Standard error is drained until end of file, a quiet stretch, or the deadline, so a
        // child blocked writing a full error pipe can still finish.
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            if (!wait_readable(err_, left))
                break;
            const ssize_t n = ::read(err_, buf, sizeof buf);
            if (n <= 0)
                break;
            stderr_.append(buf, static_cast<std::size_t>(n));
        }
        int status = 0;
        // A child that has already exited is caught at once; otherwise it is polled every 10 ms
        // until the deadline, then killed, and -1 is returned.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        } else {
            // Give it the rest of its time, then end it.
            while (std::chrono::steady_clock::now() < end) {
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    status_ = status;
                    break;
                }
                ::usleep(10000);
            }
            if (!status_) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                status_ = status;
                return -1;
            }
        }
        // A child ended by a signal also gives -1.
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }

    const std::string& stderr_text() const { return stderr_; }

  private:
    static bool wait_readable(int fd, std::chrono::milliseconds timeout) {
        pollfd p{fd, POLLIN, 0};
        // A positive count means readable or hung up; a timeout gives 0 and an error -1, both
        // false.
        return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::optional<int> status_;
    std::string stderr_;
};

}  // namespace corvane::test
