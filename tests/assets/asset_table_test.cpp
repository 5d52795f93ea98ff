// The embedded table against the folder it was built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "main/assets.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Checks the embedded asset table against the folder it was built from: the stored paths match the
// files on disk, each lookup returns that file's exact bytes, and damaged stored bytes read as
// absent. read_source loads the disk copy of a table path, and stored finds the raw table entry so
// tests can compare sizes and pass stored bytes straight to decompress. The default window icon is
// checked for its size and colour.
const fs::path kDist = CORVANE_EMBEDDED_DIST;

std::vector<std::uint8_t> read_source(std::string_view path) {
    // substr(1) drops the leading '/', so "/index.html" joins kDist as "index.html"; joining an
    // absolute path would replace kDist instead.
    std::ifstream in(kDist / fs::path(path.substr(1)), std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const assets::detail::StoredFile& stored(std::string_view path) {
    for (const auto& f : assets::detail::stored_files()) {
        if (f.path == path) {
            return f;
        }
    }
    // On a missing path the test fails but must still return a reference, so it hands back the
    // first entry, which needs a non-empty table.
    ADD_FAILURE() << path << " is not stored";
    return assets::detail::stored_files().front();
}

TEST(AssetTable, HoldsEveryFileOfTheDistUnderItsPath) {
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
        if (entry.is_regular_file()) {
            // Keys are built as "/" plus the forward-slash relative path, the form the table uses.
            on_disk.insert("/" + entry.path().lexically_relative(kDist).generic_string());
        }
    }
    const auto paths = assets::paths();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), on_disk);
    EXPECT_TRUE(on_disk.contains("/index.html"));
    EXPECT_TRUE(on_disk.contains("/icon.ico"));
    EXPECT_TRUE(on_disk.contains("/logo.png"));
}

TEST(AssetTable, EveryFileIsByteIdenticalToItsSource) {
    for (std::string_view path : assets::paths()) {
        const auto plain = assets::lookup(path);
        ASSERT_TRUE(plain.has_value()) << path;
        EXPECT_EQ(*plain, read_source(path)) << path;
        EXPECT_EQ(plain->size(), stored(path).plain_size) << path;
    }
}

TEST(AssetTable, StoresTextCompressed) {
    const auto& page = stored("/index.html");
    EXPECT_LT(page.stored_size, page.plain_size);
}

TEST(AssetTable, EachLookupIsAFreshCopy) {
    auto first = assets::lookup("/index.html");
    ASSERT_TRUE(first.has_value());
    // Overwriting the returned copy must leave the next lookup of the same path unchanged.
    first->assign(first->size(), 'x');
    EXPECT_EQ(*assets::lookup("/index.html"), read_source("/index.html"));
}

TEST(AssetTable, FindsOnlyExactPaths) {
    for (std::string_view path :
         {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "//index.html", "/index.htm"}) {
        EXPECT_FALSE(assets::lookup(path).has_value()) << path;
    }
    // The length 12 includes a trailing NUL, so a match that stopped at the NUL would wrongly
    // succeed.
    EXPECT_FALSE(assets::lookup(std::string_view("/index.html\0", 12)).has_value());
}

TEST(AssetTable, BrokenStoredBytesCountAsNotFound) {
    const auto& page = stored("/logo.png");  // several 4096-byte steps long
    const std::vector<std::uint8_t> bytes(page.data, page.data + page.stored_size);

    EXPECT_TRUE(assets::decompress(bytes).has_value());
    EXPECT_FALSE(assets::decompress({}).has_value());
    EXPECT_FALSE(assets::decompress(std::span(bytes).first(bytes.size() - 1)).has_value());
    // Cutting at 5000 bytes stops past the first 4096-byte step, inside the data rather than near
    // its end.
    EXPECT_FALSE(assets::decompress(std::span(bytes).first(5000)).has_value());

    auto trailing = bytes;
    trailing.push_back(0);
    EXPECT_FALSE(assets::decompress(trailing).has_value());

    const std::vector<std::uint8_t> garbage(10000, 0xff);
    EXPECT_FALSE(assets::decompress(garbage).has_value());
}

TEST(AssetTable, DefaultWindowIconIsTheFirstIconImage) {
    const fw::Icon icon = assets::default_window_icon();
    EXPECT_EQ(icon.width, 16);
    EXPECT_EQ(icon.height, 11);
    // 16 × 11 pixels × 4 RGBA bytes gives 704.
    ASSERT_EQ(icon.rgba.size(), 704u);
    // The wordmark is orange on a dark panel: some pixel must be clearly orange.
    bool orange = false;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        // Orange here means strong red (>150), little blue (<80) and nearly opaque alpha (>200).
        orange = orange || (icon.rgba[i] > 150 && icon.rgba[i + 2] < 80 && icon.rgba[i + 3] > 200);
    }
    EXPECT_TRUE(orange);
}

}  // namespace
