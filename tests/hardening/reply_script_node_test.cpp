// The reply scripts of the fuzz corpus (the seeds, and the fuzzer's working corpus when
// CORVANE_REPLY_CORPUS names it) evaluated by a JavaScript engine: the page must receive
// the value JSON.parse gives for the same text, and text that is not JSON must arrive
// as the error string without running anything.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/detail/page_bridge.hpp"
#include "framework/detail/page_scripts.hpp"
#include "framework/fake_platform.hpp"
#include "framework/json.hpp"
#include "framework/node_eval.hpp"
#include "utf8/utf8.hpp"

namespace corvane::fw {
namespace {

namespace fs = std::filesystem;

// Node program run on the cases file named by argv[2]. Each case gets a fresh vm context holding
// only calls, warn and text, plus window, a console whose warn and error are recorded, and _7 and
// _8, which record [7, v] and [8, v]. A case passes only if its script runs without throwing
// within 2 s, makes exactly one call deep-equal to the expected pair, leaves the context's keys
// exactly the seven names set up, and logs nothing. A global left behind by the script shows up as
// an extra key. The output is {count, bad}.
constexpr const char* kCheck = R"JS(
const fs = require('fs'), vm = require('vm'), util = require('util');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const bad = [];
for (const c of cases) {
  const ctx = {calls: [], warn: [], text: c.text};
  vm.createContext(ctx);
  vm.runInContext('var window = globalThis; var console = {warn: (m) => warn.push(String(m)),' +
                  'error: (m) => warn.push(String(m))};' +
                  'window._7 = (v) => calls.push([7, v]); window._8 = (v) => calls.push([8, v]);', ctx);
  try {
    vm.runInContext(c.script, ctx, {timeout: 2000});
  } catch (e) {
    bad.push({name: c.name, why: 'threw ' + e}); continue;
  }
  // Built in the page's own realm, so that prototypes compare equal.
  const expected = vm.runInContext(c.json ? '[7, JSON.parse(text)]'
                                          : '[8, "internal error: the reply was not JSON"]', ctx);
  const keys = Object.keys(ctx).sort().join(',');
  if (ctx.calls.length !== 1 || !util.isDeepStrictEqual(ctx.calls[0], expected))
    bad.push({name: c.name, why: 'page got ' + util.inspect(ctx.calls, {depth: 6})});
  else if (keys !== '_7,_8,calls,console,text,warn,window' || ctx.warn.length)
    bad.push({name: c.name, why: 'side effects: ' + keys + ' ' + ctx.warn.join('|')});
}
process.stdout.write(JSON.stringify({count: cases.length, bad}));
)JS";

// Gathers the regular files directly inside the seed directory and, when CORVANE_REPLY_CORPUS is
// set, inside that directory too. A directory that does not exist adds nothing instead of failing.
// Subdirectories are not descended into.
std::vector<fs::path> corpus_files() {
    std::vector<fs::path> files;
    auto add_dir = [&](const fs::path& dir) {
        if (!fs::is_directory(dir))
            return;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file())
                files.push_back(e.path());
    };
    add_dir(CORVANE_REPLY_SEEDS);
    if (const char* extra = std::getenv("CORVANE_REPLY_CORPUS"))
        add_dir(extra);
    return files;
}

// Returns the script the bridge hands the platform when "main" is answered with this text and
// callback ids 7 and 8, which match _7 and _8 in kCheck. If the platform records no script, the
// result is empty, so the case fails in node with no call.
std::string script_for(const std::string& text) {
    auto platform = std::make_shared<test::FakePlatform>();
    auto rt = std::make_shared<PageBridge>(platform, "k", nullptr);
    ::testing::internal::CaptureStderr();
    // Anything respond writes to stderr is captured and thrown away, so it does not fill the test
    // output for each corpus file.
    rt->respond("main", {true, text}, 7, 8);
    ::testing::internal::GetCapturedStderr();
    return platform->scripts.empty() ? std::string() : platform->scripts[0].second;
}

TEST(ReplyScriptCorpus, EveryValueReachesThePageAsJsonParseReadsIt) {
    if (!test::have_node())
        GTEST_SKIP() << "node is not installed";
    Json cases = Json::array();
    for (const fs::path& file : corpus_files()) {
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Text with an embedded NUL counts as not JSON whatever Json::accept says; such a case
        // expects the _8 error call.
        const bool json = text.find('\0') == std::string::npos && Json::accept(text);
        // JSON.parse in the harness needs the text as a string: only valid UTF-8 gets
        // there, and every accepted text is.
        cases.push_back({{"name", file.filename().string()},
                         {"text", json ? text : std::string()},
                         {"json", json},
                         {"script", utf8::replace_invalid(script_for(text))}});
    }
    // An empty corpus fails instead of passing with nothing checked.
    ASSERT_FALSE(cases.empty());

    char dir[] = "/tmp/corvane-replies-XXXXXX";
    // mkdtemp fills in the XXXXXX of dir in place, so dir must be a writable array; it returns
    // null on failure.
    ASSERT_TRUE(mkdtemp(dir));
    const std::string data = std::string(dir) + "/cases.json",
                      prog = std::string(dir) + "/check.js";
    // Each temporary stream is closed at the end of its statement, so both files are complete
    // before node starts.
    std::ofstream(data) << to_json_text(cases);
    std::ofstream(prog) << kCheck;
    std::string out;
    // If popen fails, out stays empty. The parse below then gives a non-object and the assert
    // prints the empty output. Node's exit status is not checked; only its output is.
    if (FILE* p = popen(("node " + prog + " " + data).c_str(), "r")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    fs::remove_all(dir);

    Json result = Json::parse(out, nullptr, false);
    ASSERT_TRUE(result.is_object()) << out;
    // Confirms node read as many cases as were written.
    EXPECT_EQ(result["count"], cases.size());
    for (const Json& b : result["bad"])
        ADD_FAILURE() << b["name"] << ": " << b["why"];
}

}  // namespace
}  // namespace corvane::fw
