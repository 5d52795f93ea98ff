// Placeholder until the GTK backend lands.
#include <cstdio>

#include "framework/app.hpp"
#include "framework/folder_dialog.hpp"

namespace corvane::fw {

// Always fails with "no application"; nothing is sent.
Status AppHandle::emit(std::string_view, std::string) const { return fail("no application"); }
void WindowHandle::respond(const Reply&, std::uint32_t, std::uint32_t) const {}
Builder::Builder() = default;
Builder& Builder::invoke_handler(InvokeHandler h) {
    handler_ = std::move(h);
    return *this;
}
// Fails at once with "no window backend", so no window ever opens through this builder.
Status Builder::run(AppContext) { return fail("no window backend"); }
// Completes at once with no folder chosen.
asio::awaitable<std::optional<std::string>> pick_folder(std::string) { co_return std::nullopt; }

}  // namespace corvane::fw
