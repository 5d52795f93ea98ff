// Where the user's data lives: the home folder ("USERPROFILE", else "HOME") joined
// with "tavorin". A variable counts as absent when unset or not valid UTF-8; the empty
// text counts as set (and gives the relative folder "tavorin").
#pragma once

#include <filesystem>
#include <functional>

#include "framework/expected.hpp"

namespace corvane::db {

// Looks up one environment variable: its value, or nullptr when it is not set. Start-up
// passes the process's environment (std::getenv); tests pass a table of their own.
using Environment = std::function<const char*(const char* name)>;

// Computes the path only; creates nothing. Fails with "Failed to get home directory".
Expected<std::filesystem::path> app_data_dir(const Environment& env);

}  // namespace corvane::db
