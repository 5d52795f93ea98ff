#include "database/data_dir.hpp"

#include <optional>
#include <string>

#include "utf8/utf8.hpp"

namespace corvane::db {
namespace {

// A value that is not valid UTF-8 cannot be turned into the connection address
// unchanged, so it counts as no value at all.
std::optional<std::string> home_variable(const Environment& env, const char* name) {
    const char* value = env(name);
    if (!value || !utf8::is_valid(value))
        return std::nullopt;
    return std::string(value);
}

}  // namespace

Expected<std::filesystem::path> app_data_dir(const Environment& env) {
    std::optional<std::string> home = home_variable(env, "USERPROFILE");
    if (!home)
        home = home_variable(env, "HOME");
    if (!home)
        return fail("Failed to get home directory");
    return std::filesystem::path(*home) / "tavorin";
}

}  // namespace corvane::db
