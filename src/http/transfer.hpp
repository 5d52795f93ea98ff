// One request in flight: its easy handle, the head as libcurl parsed it, and the body as
// it arrives, either through a small ring of fixed blocks (the stream) or held whole up
// to a limit. Internal to the HTTP client.
//
// Threads: everything mutable lives on the driver's strand; the head fields are written
// there before the head's waiter resumes and are only read afterwards. Each reading (the
// head, the whole body, the next chunk) is one coroutine on the strand: it acts, waits
// until a state it only reads, then takes what is there. The wait suspends on a channel
// that the strand signals after every change of state.
#pragma once

#include <curl/curl.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/body.hpp"
#include "http/client.hpp"
#include "http/driver.hpp"

namespace corvane::http {

// Signals "something changed" to the one waiter; the int carries nothing.
using WakeChannel = asio::experimental::channel<void(asio::error_code, int)>;

class Transfer final : public EasyOwner, public std::enable_shared_from_this<Transfer> {
  public:
    struct Limits {
        std::optional<std::chrono::milliseconds> stall;
        std::optional<std::uint64_t> body;
        std::shared_ptr<const Clock> clock;
    };

    // What the request is sent with. The constructor sets every option of the easy handle
    // from it; libcurl follows no redirect (the client does).
    struct Setup {
        std::string url;
        Headers headers;                     // sent as given, in order
        std::optional<std::string> ca_file;  // the system's bundle when not given
        std::optional<long> timeout_ms;      // the whole transfer; at least 1 when given
    };

    Transfer(std::shared_ptr<Driver> driver, Setup setup, Limits limits);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // False when libcurl could not make the easy handle (out of memory).
    bool usable() const { return easy_ != nullptr; }
    Strand& strand() { return driver_->strand(); }

    // Runs op(this transfer) on the strand; the caller resumes on its own executor.
    template <class R>
    asio::awaitable<R> on_strand(asio::awaitable<R> (*op)(std::shared_ptr<Transfer>));

    // --- on the strand
    // Returns once `ready`, looked at now and after every change of state, holds.
    asio::awaitable<void> until(bool (*ready)(const Transfer&));
    void start();
    // Leaves the multi handle for good; later waits see `abandoned`.
    void abandon();
    // The body from here on is held whole (what the stream had is moved over) up to the
    // body limit; a declared length above it fails at once.
    void hold_whole();
    // The next block of the stream, oldest first, when there is one (has_block()).
    std::optional<std::string_view> lend_next();
    // Returns the block lent before, if any, and lets a paused transfer go on.
    void give_back();

    // What a waiter may look at (on the strand).
    bool head_done() const { return head_done_; }
    bool done() const { return done_; }
    bool abandoned() const { return abandoned_; }
    bool failed() const { return done_ && (result_ != CURLE_OK || own_error_); }
    bool has_block() const {
        return ready_count_ > 0 || (filling_ >= 0 && !blocks_[filling_].empty());
    }
    Body take_whole() { return std::move(whole_); }
    std::string head_error() const;  // "error sending request for url (...): cause"
    std::string body_error() const;  // "error reading response body for url (...): cause"

    // The head, final once head_done() was seen.
    const std::string url;
    int status = 0;
    Headers headers;
    std::optional<std::uint64_t> content_length;

  private:
    // A consumer sees one chunk per full block while the network is ahead of it, and a
    // download sends the page one progress event per chunk. A body of known length gets
    // blocks of a 200th of it, within these bounds, so a large file costs the page few
    // events and still gets two per percent; a body of unknown length gets the default.
    static constexpr std::size_t kBlockSize = 512 * 1024;
    static constexpr std::size_t kMinBlockSize = 256 * 1024;
    static constexpr std::size_t kMaxBlockSize = 2 * 1024 * 1024;
    static constexpr std::uint64_t kBlocksPerBody = 200;
    static constexpr int kBlocks = 4;

    void finished(CURLcode result) override;
    void fail_with(std::string cause);
    void changed();
    void read_head();
    void touch();
    void arm_stall_watch();
    void resume_if_paused();
    // Bytes from libcurl, appended to the stream's ring or to the whole body; take_whole()
    // is the other direction, the whole body handed out.
    std::size_t append_stream(const char* data, std::size_t n);
    std::size_t append_whole(const char* data, std::size_t n);
    std::string cause() const;
    static std::size_t on_header(char* data, std::size_t, std::size_t n, void* self);
    static std::size_t on_body(char* data, std::size_t, std::size_t n, void* self);

    std::shared_ptr<Driver> driver_;
    Limits limits_;
    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
    std::array<char, CURL_ERROR_SIZE> errbuf_{};
    std::shared_ptr<Transfer> in_multi_;  // keeps the transfer alive while libcurl has it
    WakeChannel changed_;
    asio::steady_timer stall_timer_;
    std::chrono::steady_clock::time_point last_activity_{};

    bool head_done_ = false, done_ = false, abandoned_ = false, paused_ = false;
    bool whole_mode_ = false;
    CURLcode result_ = CURLE_OK;
    std::optional<std::string> own_error_;  // a limit of ours that ended the transfer

    // The stream's ring: blocks are filled in turn, lent to the consumer oldest first,
    // and the transfer pauses only when every block is full.
    std::array<std::string, kBlocks> blocks_;
    std::size_t block_size_ = kBlockSize;
    int filling_ = -1, lent_ = -1;
    std::array<int, kBlocks> ready_{};
    int ready_head_ = 0, ready_count_ = 0;
    std::array<int, kBlocks> free_{};
    int free_count_ = -1;  // -1: blocks not made yet
    Body whole_;
};

// A plain function, not a lambda: its parameters live in its own coroutine frame.
template <class R>
asio::awaitable<std::optional<R>> run_as_optional(
    asio::awaitable<R> (*op)(std::shared_ptr<Transfer>), std::shared_ptr<Transfer> self) {
    co_return co_await op(std::move(self));
}

template <class R>
asio::awaitable<R> Transfer::on_strand(asio::awaitable<R> (*op)(std::shared_ptr<Transfer>)) {
    // co_spawn wants a result it can default-construct; R need not be one.
    std::optional<R> r = co_await asio::co_spawn(
        driver_->strand(), run_as_optional(op, shared_from_this()), asio::use_awaitable);
    co_return std::move(*r);
}

}  // namespace corvane::http
