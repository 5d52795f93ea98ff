// Evaluates scripts the core produced in node, with a stand-in `window` that records
// calls of window["_<id>"] functions, console warnings/errors and posted messages.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/json.hpp"

namespace corvane::test {

// Runs `node --version` through the shell with its output discarded; true only when the shell
// reports exit status 0, so a test can skip itself when node is absent.
inline bool have_node() {
    return std::system("node --version >/dev/null 2>&1") == 0;
}

struct NodeInput {
    std::vector<std::string> scripts;
    std::vector<std::uint32_t> functions;  // ids that get a recording window["_<id>"]
    std::string after;                     // run last, e.g. page calls of the entry point
};

// {"calls":[[id,value]...],"warn":[...],"error":[...],"posted":[text...]}
inline Json run_in_node(const NodeInput& in) {
    // Reads the input file named by its first argument, makes the global object serve as `window`,
    // installs recorders for each listed id, for console warnings and errors and for the webkit
    // message handler, then evaluates each script with indirect eval (global scope) in order, then
    // `after`, and prints the record with the JSON.stringify saved before any page script ran.
    static const char* kProgram = R"JS(
const fs = require('fs');
const stringify = JSON.stringify;  // pages under test may replace it
const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = {calls: [], warn: [], error: [], posted: []};
globalThis.window = globalThis;
console.warn = (...a) => out.warn.push(a.map(String).join(' '));
console.error = (...a) => out.error.push(a.map(String).join(' '));
for (const id of input.functions) window['_' + id] = (v) => { out.calls.push([id, v]); };
window.webkit = {messageHandlers: {corvane: {postMessage: (t) => { out.posted.push(t); }}}};
for (const s of input.scripts) (0, eval)(s);
if (input.after) (0, eval)(input.after);
process.stdout.write(stringify(out));
)JS";
    // mkdtemp fills in the X's in place; if it fails, a null Json comes back and nothing is
    // written.
    char dir[] = "/tmp/corvane-node-XXXXXX";
    if (!mkdtemp(dir))
        return nullptr;
    std::string data = std::string(dir) + "/in.json", prog = std::string(dir) + "/eval.js";
    Json j = {{"scripts", in.scripts}, {"functions", in.functions}, {"after", in.after}};
    std::ofstream(data) << to_json_text(j);
    std::ofstream(prog) << kProgram;
    std::string cmd = "node " + prog + " " + data;
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[65536];
        std::size_t n;
        // Collects node's whole standard output up to end of file; if popen failed, `out` stays
        // empty.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    std::remove(data.c_str());
    std::remove(prog.c_str());
    rmdir(dir);
    // Parsed without exceptions: empty or partial output, as when node is missing or a script
    // throws before the final write, gives a discarded value instead of throwing.
    return Json::parse(out, nullptr, false);
}

}  // namespace corvane::test
