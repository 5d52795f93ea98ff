// Shared by the download suites: runs download_mod on the command runtime with the
// settings a test gives it and collects what the user would see of it: the reply, the
// standard-output lines and the progress events as the page receives them (through the
// framework's real event path, with the tests' fake platform in place of the window).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/download.hpp"
#include "database/store.hpp"
#include "framework/detail/page_bridge.hpp"
#include "framework/fake_platform.hpp"
#include "support/catalogue_fixture.hpp"
#include "support/local_mods.hpp"
#include "support/settings.hpp"
#include "support/temp_home.hpp"

namespace corvane::test {

namespace fs = std::filesystem;

// The stand-in catalogue of the test program (its global environment is registered by
// each program).
inline corvane::test::CatalogueServer& cat() {
    return corvane::test::CatalogueEnvironment::server();
}

// The settings of a download from the program's stand-in into the data folder of
// `home`, with whatever `limits` sets ("CORVANE_DOWNLOAD_TIMEOUT_SECONDS", ...).
inline cmd::Settings download_settings(const TempHome& home, const Variables& limits = {}) {
    return settings_from(cat().variables().add(home.variables()).add(limits));
}

// Mod 1 of the stand-in: its file is offered as "desert_haulers_map_pack.scs".
constexpr std::uint32_t kMod = 1;
constexpr const char* kSlugFile = "desert_haulers_map_pack.scs";

struct Outcome {
    Expected<std::string> result = fail("not run");
    std::vector<std::string> lines;
    std::vector<std::string> events;

    std::vector<std::string> lines_starting(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
};

inline const char* kCategory = "Euro Truck Simulator 2";

// Runs one download as the command surface would, with a page listening for progress.
inline Outcome download(const cmd::Settings& settings, std::uint32_t mod_id,
                        std::string category = kCategory) {
    auto platform = std::make_shared<FakePlatform>();
    auto bridge = std::make_shared<fw::PageBridge>(platform, "test-key", [](fw::Invocation) {});
    bridge->on_message("main", R"({"cmd":"plugin:event|listen","callback":1,"error":2,)"
                               R"("event":"download-progress","target":null,"handler":3,)"
                               R"("__invokeKey":"test-key"})");
    Outcome out;
    ::testing::internal::CaptureStdout();
    out.result = run_command(cmd::download_mod(settings,
                                               {.mod_id = mod_id,
                                                .api_key = CatalogueServer::api_key(),
                                                .mod_name = "Name " + std::to_string(mod_id),
                                                .mod_description = "Description",
                                                .mod_author = "Author",
                                                .mod_category = std::move(category),
                                                .mod_category_color = "#3498db",
                                                .mod_category_icon = "fas fa-truck-moving"},
                                               fw::AppHandle(bridge)));
    std::istringstream text(::testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(text, line);)
        out.lines.push_back(line);
    platform->run_posted();
    for (FakePlatform::Delivery& d : platform->delivered())
        if (d.is_event && d.event == "download-progress")
            out.events.push_back(to_json_text(d.value));
    return out;
}

inline std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything in `dir` (names only), to show that nothing was left behind.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<db::LocalMod> rows() {
    ::testing::internal::CaptureStdout();  // the listing's own lines
    auto mods = run_command(local_mods());
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(mods) << mods.error();
    return mods ? *mods : std::vector<db::LocalMod>{};
}

// What a good earlier download left: the file's bytes and the library row.
struct Snapshot {
    fs::path file;
    std::string bytes;
    std::vector<std::string> folder;
    std::vector<db::LocalMod> rows;
};

inline Snapshot snapshot(const fs::path& file) {
    return {file, file_bytes(file), names_in(file.parent_path()), rows()};
}

inline void expect_unchanged(const Snapshot& before) {
    EXPECT_EQ(file_bytes(before.file), before.bytes) << "the earlier file was changed";
    EXPECT_EQ(names_in(before.file.parent_path()), before.folder) << "the folder changed";
    auto now = rows();
    ASSERT_EQ(now.size(), before.rows.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i].id, before.rows[i].id);
        EXPECT_EQ(now[i].file_path, before.rows[i].file_path);
        EXPECT_EQ(now[i].downloaded_at, before.rows[i].downloaded_at);
    }
}

}  // namespace corvane::test
