// The stand-in catalogue (support/catalogue_server.hpp) for a whole GoogleTest program.
// Link the target corvane_catalogue_fixture.
//
//   static auto* const catalogue_env =
//       ::testing::AddGlobalTestEnvironment(new corvane::test::CatalogueEnvironment);
//   ... corvane::test::CatalogueEnvironment::server() ...
//
// It starts the server before the first test runs; each test builds the settings it
// needs from server().variables() (support/settings.hpp).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/catalogue_server.hpp"

namespace corvane::test {

// One stand-in for the whole test program, started before the first test runs.
class CatalogueEnvironment : public ::testing::Environment {
  public:
    explicit CatalogueEnvironment(std::vector<std::string> extra_args = {})
        : args_(std::move(extra_args)) {}
    void SetUp() override { instance() = std::make_unique<CatalogueServer>(args_); }
    void TearDown() override { instance().reset(); }
    static CatalogueServer& server() { return *instance(); }

  private:
    static std::unique_ptr<CatalogueServer>& instance() {
        static std::unique_ptr<CatalogueServer> s;
        return s;
    }
    std::vector<std::string> args_;
};

}  // namespace corvane::test
