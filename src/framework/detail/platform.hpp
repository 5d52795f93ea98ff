// The seam between the toolkit-neutral core and a window toolkit. The core calls these;
// a backend (GTK + WebKitGTK today) implements them, and tests swap in a fake.
//
// Threading contract: `post` may be called from any thread. Everything else is called
// on the main thread only, and every callback a backend hands back runs there too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::fw {

class Platform {
  public:
    virtual ~Platform() = default;

    // Runs `task` on the main thread at a later turn of the event loop. Any thread.
    virtual void post(std::function<void()> task) = 0;

    // Evaluates `script` in the page of the window `label`; the result is ignored.
    virtual void evaluate_script(const std::string& label, const std::string& script) = 0;

    // Calls, in the page of the window `label`, a function with the body `body` whose
    // parameters, named as in `args`, hold the argument texts as JavaScript strings; the
    // result is ignored. The texts are data: nothing in them is compiled. Every text is
    // valid UTF-8 without NUL bytes. `done` runs once the page has run the call, or once
    // it cannot any more (no such window, the page gone). The default writes each text as
    // a string literal into one script for evaluate_script and is done at once.
    struct TextArgument {
        std::string name;
        std::string text;
    };
    virtual void call_function(const std::string& label, const std::string& body,
                               std::vector<TextArgument> args, std::function<void()> done);

    // The address of the page the window `label` shows now (empty when none).
    virtual std::string current_url(const std::string& label) = 0;

    // Shows a folder dialog with this title, attached to no window, and returns at once.
    // `done` receives the chosen path as the file system's bytes (not necessarily
    // UTF-8), or none when the dialog is cancelled or closed.
    virtual void show_folder_dialog(const std::string& title,
                                    std::function<void(std::optional<std::string>)> done) = 0;

    // Hands an http(s) address to the user's default browser.
    virtual void open_external(const std::string& url) = 0;
};

}  // namespace corvane::fw
