// Where the user's data lives: the home folder ("USERPROFILE", else "HOME") joined
// with "tavorin". A variable counts as absent when unset or not valid UTF-8; the empty
// text counts as set (and gives the relative folder "tavorin").
#pragma once

#include <filesystem>

#include "framework/expected.hpp"

namespace corvane::db {

// Computes the path only; creates nothing. Fails with "Failed to get home directory".
Expected<std::filesystem::path> app_data_dir();

}  // namespace corvane::db
