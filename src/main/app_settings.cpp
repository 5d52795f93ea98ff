#include "main/app_settings.hpp"

#include <string_view>

namespace corvane {

AppSettings read_app_settings(const db::Environment& env) {
    // The end-to-end tests drive the app through WebKit's WebDriver.
    const char* automation = env("CORVANE_AUTOMATION");
    return {db::app_data_dir(env), cmd::read_settings(env),
            automation && std::string_view(automation) == "1"};
}

}  // namespace corvane
