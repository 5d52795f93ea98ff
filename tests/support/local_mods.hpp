// The library listing collected whole, as tests look at it. The app never holds it whole:
// the command surface hands the rows on as they are read (cmd::get_local_mods with a
// sink) and writes them into the reply's parts (main/library_json.hpp).
//
//   auto mods = corvane::test::run_command(corvane::test::local_mods());  // support/run.hpp
//   std::string text = corvane::test::library_json(*mods);  // needs corvane_shell
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/library.hpp"
#include "database/store.hpp"
#include "main/library_json.hpp"

namespace corvane::test {

// cmd::get_local_mods, its rows collected into a list.
inline asio::awaitable<Expected<std::vector<db::LocalMod>>> local_mods() {
    std::vector<db::LocalMod> mods;
    auto listed = co_await cmd::get_local_mods([&](db::LocalMod& m) {
        mods.push_back(std::move(m));
        return ok();
    });
    if (!listed)
        co_return listed.failure();
    co_return std::move(mods);
}

// The listing's reply as the page has it once it has joined the parts: the elements of
// every part, in order, in one array.
inline std::string library_json(const std::vector<db::LocalMod>& mods) {
    std::string whole = "[";
    auto join = [&whole](std::string_view part) {
        const std::string_view elements = part.substr(1, part.size() - 2);
        if (elements.empty())
            return;
        if (whole.size() > 1)
            whole.push_back(',');
        whole.append(elements);
    };
    // Parts of one byte: every row goes out as a part of its own.
    LibraryParts parts(1, [&](std::string part) { join(part); });
    for (const db::LocalMod& m : mods)
        parts.add(m);
    join(parts.finish());
    whole.push_back(']');
    return whole;
}

}  // namespace corvane::test
