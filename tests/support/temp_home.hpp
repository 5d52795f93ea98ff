// Test fixture: a home folder of its own with a set-up database.
//
//   corvane::test::TempHome home;             // <temp dir>, init_database() run, slot filled
//   home.variables();                         // HOME=<temp dir>: the app's view of it
//   home.db_path();                           // <temp dir>/tavorin/mods.db
//
// The process's environment is left alone: the set-up finds the data folder through the
// home's own variables, which a test may change before init(), and the settings of a
// command or the environment of a child process take them from variables().
// At the end the slot is emptied, the pool's upkeep runtime stopped and the folder
// removed. One TempHome at a time per process: there is one database slot.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/thread_pool.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "database/data_dir.hpp"
#include "database/init.hpp"
#include "database/pool_slot.hpp"
#include "framework/runtime.hpp"
#include "support/run.hpp"
#include "support/variables.hpp"

namespace corvane::test {

class TempHome {
  public:
    // With `set_up` false only the folder and the variables are prepared; call init().
    explicit TempHome(bool set_up = true) {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-home-XXXXXX");
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        home_ = pattern;
        variables_.set("HOME", home_.string());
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
    }

    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // Runs the database set-up (again), as start-up does, in the data folder that the
    // home's variables name.
    Status init() {
        Expected<std::filesystem::path> data_dir = db::app_data_dir(variables_.lookup());
        return run_blocking(fw::command_runtime().get_executor(),
                            db::init_database(std::move(data_dir), upkeep()));
    }

    // The runtime on which the pool's upkeep runs (the app's upkeep runtime).
    asio::any_io_executor upkeep() { return upkeep_->get_executor(); }

    // HOME set to the folder, USERPROFILE unset, unless a test changes them.
    const Variables& variables() const { return variables_; }
    Variables& variables() { return variables_; }

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path data_dir() const { return home_ / "tavorin"; }
    std::filesystem::path db_path() const { return data_dir() / "mods.db"; }

  private:
    std::filesystem::path home_;
    Variables variables_;
    std::unique_ptr<asio::thread_pool> upkeep_ = std::make_unique<asio::thread_pool>(2);
};

}  // namespace corvane::test
