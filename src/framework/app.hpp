// The desktop webview framework as the application sees it: a builder that takes one
// invocation handler and an application context, window and application handles that
// any thread may use, and the invocation a page message becomes.
//
// Threading contract: the handler runs on the main (GTK) thread and must not wait.
// WindowHandle::respond and AppHandle::emit may be called from any thread; the script
// they produce is always evaluated on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/expected.hpp"
#include "framework/json.hpp"

namespace corvane::fw {

struct WindowConfig {
    std::string label;  // "main"
    std::string url;    // page, resolved against the app's own origin
    std::string title;
    double width = 0;  // logical pixels
    double height = 0;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool focused = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_top = false;
    bool center = false;
    bool file_drop = true;
};

struct PackageInfo {
    std::string name;
    int version_major = 0, version_minor = 0, version_patch = 0;
    std::string authors;
    std::string description;
};

struct AppConfig {
    std::string identifier;  // names the webview profile folder
    std::string product_name;
    std::string version;
    std::string dev_url;  // kept for parity with other backends; unused here
    std::optional<std::string> content_security_policy;  // none: no policy is added
    std::vector<WindowConfig> windows;
};

// RGBA, 8 bits per channel, rows from the top.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Exact-path lookup into the embedded, compressed asset table; a fresh buffer each call.
using AssetLookup = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view path)>;

// A certificate, as a PEM file, that the view trusts for one host besides the system's
// authorities.
struct TrustedCertificate {
    std::string host;
    std::string file;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    Icon default_icon;
    AssetLookup assets;
    // Values the page reads at document start, before any of its own scripts run, as
    // the frozen object `window.__CORVANE__.settings`: a JSON object the app fills.
    Json page_settings = Json::object();
    std::vector<TrustedCertificate> trusted_certificates;
    // Lets WebKit's WebDriver drive the window: the view is marked as controlled by
    // automation and handed to the driver once, and the process ends with its parent.
    bool automation = false;
};

class PageBridge;  // between the page and the handler, owned for the life of the process

// Where the JSON text of a reply came from. Text that our own serializer wrote is one
// JSON value by construction and is not read again; any other text is checked before
// it goes to the page.
enum class JsonSource { outside, serializer };

// The outcome of a command, already as JSON text (serialised on the worker thread so
// that the main thread only hands the text on).
struct Reply {
    bool ok = false;
    std::string json;
    JsonSource source = JsonSource::outside;
};

class AppHandle {
  public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<PageBridge> bridge) : bridge_(std::move(bridge)) {}

    // Sends an event to every listener of `event` in every window. `payload_json` must
    // be one JSON value as text. Fails only when the application is gone.
    Status emit(std::string_view event, std::string payload_json) const;

  private:
    std::shared_ptr<PageBridge> bridge_;
};

class WindowHandle {
  public:
    WindowHandle() = default;
    WindowHandle(std::shared_ptr<PageBridge> bridge, std::string label)
        : bridge_(std::move(bridge)), label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    AppHandle app() const { return AppHandle(bridge_); }

    // Has the page call window["_" + callback] (success) or window["_" + error]
    // (failure) with the reply's JSON value, or warn in its console when that function
    // is gone. Any thread.
    void respond(Reply reply, std::uint32_t callback, std::uint32_t error) const;
    // A part of the array that the reply to `callback` completes (see InvokeResolver).
    void send_part(std::string array_json, std::uint32_t callback) const;

    // Shows a folder dialog with this title, attached to no window, on the main thread;
    // `done` runs there with the chosen path as the file system's bytes, or none when
    // the dialog is cancelled. Any thread. False, and `done` never runs, when the
    // application is gone.
    bool show_folder_dialog(std::string title,
                            std::function<void(std::optional<std::string>)> done) const;

  private:
    std::shared_ptr<PageBridge> bridge_;
    std::string label_;
};

// One page message that passed the bridge's checks and is not the framework's own.
struct InvokeMessage {
    WindowHandle window;
    std::string cmd;
    Json args;  // always an object: every key of the message but the framework's own
};

struct InvokeResolver {
    WindowHandle window;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;

    void resolve(std::string json) const {
        window.respond({true, std::move(json)}, callback, error);
    }
    void reject(std::string json) const {
        window.respond({false, std::move(json)}, callback, error);
    }
    // A part of an array reply: the page keeps it until the answer and then resolves
    // with the elements of every part followed by those of the answer's array. A failure
    // answer drops the parts. `array_json` comes from our own serializer.
    void send_part(std::string array_json) const {
        window.send_part(std::move(array_json), callback);
    }
};

struct Invocation {
    InvokeMessage message;
    InvokeResolver resolver;
};

using InvokeHandler = std::function<void(Invocation)>;

class Builder {
  public:
    // Draws the run's invoke key from the OS random source; on failure writes the
    // framework's message to standard error and ends the process with status 101.
    Builder();

    Builder& invoke_handler(InvokeHandler handler);

    // Creates the windows of the configuration and runs the event loop on the calling
    // (main) thread. On success it never returns: when the last window is destroyed the
    // process ends with status 0 after flushing standard output. Returns the failure
    // when the application cannot be built.
    Status run(AppContext context);

  private:
    std::string invoke_key_;
    InvokeHandler handler_;
};

}  // namespace corvane::fw
