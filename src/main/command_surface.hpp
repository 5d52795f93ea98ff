// The backend's one entry point for the page: routes an invocation by its exact name to
// one of the eleven commands, each run as a task of its own on the command runtime.
#pragma once

#include <asio/awaitable.hpp>
#include <string_view>

#include "framework/app.hpp"

namespace corvane {

// The application's command handler (main thread; never waits).
void dispatch_command(fw::Invocation invocation);

// The eleven tasks: decode the arguments in table order, await the body, answer once.
asio::awaitable<void> handle_get_site_info(fw::InvokeResolver resolver);
asio::awaitable<void> handle_get_mods(fw::Invocation invocation);
asio::awaitable<void> handle_get_categories(fw::InvokeResolver resolver);
asio::awaitable<void> handle_search_mods(fw::Invocation invocation);
asio::awaitable<void> handle_download_mod(fw::Invocation invocation);
asio::awaitable<void> handle_select_folder(fw::InvokeResolver resolver);
asio::awaitable<void> handle_get_local_mods(fw::InvokeResolver resolver);
asio::awaitable<void> handle_toggle_mod_status(fw::Invocation invocation);
asio::awaitable<void> handle_delete_mod(fw::Invocation invocation);
asio::awaitable<void> handle_save_category_setting(fw::Invocation invocation);
asio::awaitable<void> handle_get_category_settings(fw::InvokeResolver resolver);

}  // namespace corvane
