#include "database/data_dir.hpp"

namespace corvane::db {

Expected<std::filesystem::path> app_data_dir() { return fail("Failed to get home directory"); }

}  // namespace corvane::db
