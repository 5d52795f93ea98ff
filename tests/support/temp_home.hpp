// Test fixture: a home folder of its own with a set-up database.
//
//   corvane::test::TempHome home;             // HOME=<temp dir>, USERPROFILE unset,
//                                             // init_database() run, slot filled
//   auto mods = corvane::test::run_command(corvane::db::list_local_mods());  // support/run.hpp
//   home.db_path();                           // <temp dir>/tavorin/mods.db
//
// At the end the slot is emptied, the pool's upkeep runtime stopped, the folder
// removed and both variables restored. One TempHome at a time per process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/thread_pool.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "database/init.hpp"
#include "database/pool_slot.hpp"
#include "framework/runtime.hpp"
#include "support/run.hpp"

namespace corvane::test {

class TempHome {
  public:
    // With `set_up` false only the folder and the variables are prepared; call init().
    explicit TempHome(bool set_up = true) {
        save("HOME", home_saved_);
        save("USERPROFILE", profile_saved_);
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-home-XXXXXX");
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("USERPROFILE");
        if (set_up) {
            Status s = init();
            if (!s)
                ADD_FAILURE() << "init_database failed: " << s.error();
        }
    }

    ~TempHome() {
        db::fill_database_pool(nullptr);
        upkeep_.reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
        restore("HOME", home_saved_);
        restore("USERPROFILE", profile_saved_);
    }

    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // Runs the database set-up (again), as start-up does.
    Status init() {
        return run_blocking(fw::command_runtime().get_executor(), db::init_database(upkeep()));
    }

    // The runtime on which the pool's upkeep runs (the app's upkeep runtime).
    asio::any_io_executor upkeep() { return upkeep_->get_executor(); }

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path data_dir() const { return home_ / "tavorin"; }
    std::filesystem::path db_path() const { return data_dir() / "mods.db"; }

  private:
    static void save(const char* name, std::optional<std::string>& into) {
        if (const char* v = ::getenv(name))
            into = v;
    }
    static void restore(const char* name, const std::optional<std::string>& saved) {
        if (saved) {
            ::setenv(name, saved->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> home_saved_;
    std::optional<std::string> profile_saved_;
    std::filesystem::path home_;
    std::unique_ptr<asio::thread_pool> upkeep_ = std::make_unique<asio::thread_pool>(2);
};

}  // namespace corvane::test
