// A test's own environment variables, looked up as start-up looks up the process's: the
// settings and the data folder are read from a table of the test's making, and the
// process's environment is never changed.
//
//   corvane::test::Variables vars{{"HOME", "/home/h"}};
//   vars.set("CORVANE_STALL_TIMEOUT_SECONDS", "2");
//   auto settings = corvane::cmd::read_settings(vars.lookup());
//   auto env = corvane::test::child_environment(vars);   // for a child process
#pragma once

#include <unistd.h>  // environ

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::test {

class Variables {
  public:
    Variables() = default;
    Variables(std::initializer_list<std::pair<const std::string, std::string>> values)
        : values_(values) {}

    Variables& set(const std::string& name, std::string value) {
        values_[name] = std::move(value);
        return *this;
    }
    Variables& unset(const std::string& name) {
        values_.erase(name);
        return *this;
    }
    // Sets every variable of `more`, replacing those of the same name.
    Variables& add(const Variables& more) {
        for (const auto& [name, value] : more.values_)
            values_[name] = value;
        return *this;
    }

    // The value of a variable, or nullptr when it is not set: what the settings and the
    // data folder take in place of std::getenv. It refers to this table, which must
    // outlive its use.
    std::function<const char*(const char*)> lookup() const {
        return [this](const char* name) -> const char* {
            auto it = values_.find(name);
            return it == values_.end() ? nullptr : it->second.c_str();
        };
    }

    const std::map<std::string, std::string>& values() const { return values_; }

  private:
    std::map<std::string, std::string> values_;
};

// The environment of a child process that reads its settings as the app does: this
// process's environment without any variable the app reads, then `variables` as
// "NAME=value" entries. So the child sees exactly the settings the test gave it.
inline std::vector<std::string> child_environment(const Variables& variables) {
    auto read_by_app = [](std::string_view name) {
        return name.starts_with("CORVANE_") || name == "SSL_CERT_FILE" || name == "HOME" ||
               name == "USERPROFILE";
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (!read_by_app(name) && !variables.values().count(std::string(name)))
            env.emplace_back(entry);
    }
    for (const auto& [name, value] : variables.values())
        env.push_back(name + "=" + value);
    return env;
}

}  // namespace corvane::test
