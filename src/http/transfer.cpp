/*
 * Runs one libcurl easy handle inside the driver's multi handle and turns libcurl's callbacks into
 * state that strand coroutines wait on. The constructor sets the handle's options, and start()
 * hands the handle to the driver while in_multi_ holds a shared owner until finished(),
 * fail_with() or abandon() drops it. The header callback records the final head once. Body bytes
 * then go either into a ring of four blocks, which the consumer borrows with lend_next() and
 * returns with give_back(), or into one whole body after hold_whole(). Each change of state calls
 * changed(), waking the single coroutine in until(), and a stall timer fails the transfer when no
 * bytes arrive within the stall limit.
 */
#include "http/transfer.hpp"

#include <algorithm>
#include <cstdio>

namespace corvane::http {
namespace {

// Lowercases ASCII A to Z only, so stored header names are lower case. Every other byte, including
// UTF-8, passes through unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
}

// Whole seconds print as seconds and anything else as milliseconds: 30000 gives "30 s", 1500 gives
// "1500 ms".
std::string seconds_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0)
        return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

}  // namespace

// changed_ has room for one signal. A try_send onto a full channel is dropped, so several changes
// before the waiter runs merge into one wake-up.
Transfer::Transfer(std::shared_ptr<Driver> driver, Setup setup, Limits limits)
    : url(std::move(setup.url)),
      driver_(std::move(driver)),
      limits_(std::move(limits)),
      easy_(curl_easy_init()),
      changed_(driver_->strand(), 1),
      stall_timer_(driver_->strand()) {
    // Without an easy handle every option is skipped, and usable() reports false.
    if (!easy_)
        return;
    // cause() prefers libcurl's detailed message in errbuf_. The buffer is a member, so it lives
    // exactly as long as the handle.
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_.data());
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    // The static callbacks get this pointer back as their last argument and cast it to Transfer.
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    for (const auto& [name, value] : setup.headers) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // curl_slist_append copies the line, so the temporary can go. The list itself must outlive
        // the handle, which the destructor's order ensures.
        header_list_ = curl_slist_append(header_list_, line.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Proxy CONNECT replies never reach on_header, so the blank-line logic there sees only the
    // server's heads.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 128L * 1024);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
    if (setup.ca_file)
        curl_easy_setopt(easy_, CURLOPT_CAINFO, setup.ca_file->c_str());
    if (setup.timeout_ms)
        curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, *setup.timeout_ms);
}

// The handle is cleaned up before the header list it points to is freed.
Transfer::~Transfer() {
    if (easy_)
        curl_easy_cleanup(easy_);
    if (header_list_)
        curl_slist_free_all(header_list_);
}

// A second call, or a call after the end, does nothing. touch() comes before arming the watch so
// the stall clock counts from now, not from the default time point.
void Transfer::start() {
    if (done_ || in_multi_)
        return;
    in_multi_ = shared_from_this();
    touch();
    arm_stall_watch();
    driver_->add(easy_, *this);
}

// abandoned_ is set before the cancel wakes the waiter, so its re-check sees it. The handle leaves
// the multi before the owner drops, so libcurl calls back into no freed object.
void Transfer::abandon() {
    abandoned_ = true;
    changed_.cancel();
    if (in_multi_) {
        driver_->remove(easy_);
        stall_timer_.cancel();
        in_multi_.reset();  // may be the last owner: nothing after this line
    }
}

// The driver calls this when libcurl reports the handle done. State is set and the waiter
// signalled before in_multi_ is dropped, because dropping it may destroy this object.
void Transfer::finished(CURLcode result) {
    result_ = result;
    done_ = true;
    stall_timer_.cancel();
    changed();
    in_multi_.reset();  // may be the last owner: nothing after this line
}

// Outside the multi, for example before start(), the transfer is only marked done. Inside it, the
// handle is removed first so no callback runs afterwards.
void Transfer::fail_with(std::string cause) {
    own_error_ = std::move(cause);
    if (in_multi_) {
        driver_->remove(easy_);
        // self keeps this object alive through finished(), which resets in_multi_. The cause()
        // call later returns own_error_, not the CURLE_ABORTED_BY_CALLBACK recorded there.
        auto self = std::move(in_multi_);
        finished(CURLE_ABORTED_BY_CALLBACK);
        return;
    }
    done_ = true;
    changed();
}

// A dropped signal loses nothing, since the waiter re-checks its predicate on every wake.
void Transfer::changed() {
    changed_.try_send(asio::error_code{}, 0);
}

// Bytes arriving, or the consumer taking them: either way the transfer is not stalled.
void Transfer::touch() {
    if (limits_.clock)
        last_activity_ = limits_.clock->now();
}

// The tick is a quarter of the stall limit, clamped to 10 to 1000 ms. A limit of 30 s gives 7500
// ms, which clamps to 1000. A limit of 20 ms gives 5 ms, which clamps to 10.
void Transfer::arm_stall_watch() {
    if (!limits_.stall || !limits_.clock)
        return;
    // The watch reads the time from the configured clock; it only looks every so often.
    auto tick = std::clamp<std::chrono::milliseconds>(
        *limits_.stall / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    stall_timer_.expires_after(tick);
    // The wait holds only a weak pointer, so a pending timer never keeps the transfer alive.
    stall_timer_.async_wait([w = weak_from_this()](std::error_code ec) {
        auto t = w.lock();
        // A cancelled timer, a destroyed transfer, or one no longer in the multi stops the
        // re-arming.
        if (ec || !t || t->done_ || !t->in_multi_)
            return;
        // A paused transfer waits on the consumer rather than the network, so it never counts as
        // stalled. resume_if_paused() calls touch() to restart the count.
        if (!t->paused_ && t->limits_.clock->now() - t->last_activity_ >= *t->limits_.stall) {
            t->fail_with("no data received for " + seconds_text(*t->limits_.stall));
            return;
        }
        t->arm_stall_watch();
    });
}

// The order is our own cause first, then libcurl's detailed message, then the generic text for the
// result code.
std::string Transfer::cause() const {
    if (own_error_)
        return *own_error_;
    return errbuf_[0] ? std::string(errbuf_.data()) : std::string(curl_easy_strerror(result_));
}

std::string Transfer::head_error() const {
    // A transfer that ended without error but never produced a final head reports "no response"
    // instead of a cause.
    if (done_ && !failed())
        return "error sending request for url (" + url + "): no response";
    return "error sending request for url (" + url + "): " + cause();
}

std::string Transfer::body_error() const {
    return "error reading response body for url (" + url + "): " + cause();
}

// libcurl parses the head; the end of each head block is the moment to ask it what it
// found. Interim 1xx heads come first and are passed over; trailers come after.
std::size_t Transfer::on_header(char* data, std::size_t, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->touch();
    // A head block ends with a line that is only CRLF, or only LF.
    bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    // After the final head, trailer lines and their blank line are passed over.
    if (t->head_done_ || !blank)
        return n;
    long code = 0;
    curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
    // A 100 Continue head ends with code 100 and is skipped, so only the next head's blank line,
    // with its 200 or higher, reads the head.
    if (code >= 200)
        t->read_head();
    return n;
}

// curl_easy_nextheader with request -1 walks the headers of the last request, which is the final
// head. Names are lowercased, and order and duplicates are kept.
void Transfer::read_head() {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    for (curl_header* h = nullptr; (h = curl_easy_nextheader(easy_, CURLH_HEADER, -1, h));)
        headers.emplace_back(lower(h->name), h->value);
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl reports -1 when no length is known, as with chunked bodies, and content_length then
    // stays empty.
    if (length >= 0)
        content_length = static_cast<std::uint64_t>(length);
    head_done_ = true;
    changed();
}

std::size_t Transfer::on_body(char* data, std::size_t, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->touch();
    if (!t->head_done_)
        t->read_head();  // a reply of a version without a blank line after its head
    return t->whole_mode_ ? t->append_whole(data, n) : t->append_stream(data, n);
}

std::size_t Transfer::append_whole(const char* data, std::size_t n) {
    // The limit is checked before appending. With a limit of 1000 and 900 bytes held, a piece of
    // 200 makes 1100 and is refused. The write error ends the transfer, and own_error_ becomes its
    // cause.
    if (limits_.body && whole_.size() + n > *limits_.body) {
        own_error_ =
            "the body is larger than the limit of " + std::to_string(*limits_.body) + " bytes";
        return CURL_WRITEFUNC_ERROR;
    }
    if (!whole_.append({data, n}, limits_.body ? static_cast<std::size_t>(*limits_.body) : 0)) {
        own_error_ = "out of memory";
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

std::size_t Transfer::append_stream(const char* data, std::size_t n) {
    // The ring is made on the first body bytes. Block size is a 200th of the declared length,
    // clamped: 100 MiB gives 512 KiB, 10 MiB gives 256 KiB, 1 GiB gives 2 MiB.
    if (free_count_ < 0) {
        if (content_length) {
            block_size_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(
                *content_length / kBlocksPerBody, kMinBlockSize, kMaxBlockSize));
        }
        for (int i = 0; i < kBlocks; ++i) {
            blocks_[i].reserve(block_size_);
            free_[i] = i;
        }
        free_count_ = kBlocks;
    }
    // A new block is taken when none is filling, or when this piece would overflow a non-empty
    // one. An empty block takes a piece of any size.
    if (filling_ < 0 ||
        (!blocks_[filling_].empty() && blocks_[filling_].size() + n > block_size_)) {
        if (filling_ >= 0) {
            // ready_ is a circular queue of four slots, with the tail at (head + count) mod 4.
            ready_[(ready_head_ + ready_count_++) % kBlocks] = filling_;
            filling_ = -1;
        }
        // When every block is ready or lent, the piece is refused with a pause. libcurl delivers
        // the same piece again after resume.
        if (free_count_ == 0) {
            paused_ = true;
            changed();
            return CURL_WRITEFUNC_PAUSE;
        }
        filling_ = free_[--free_count_];
    }
    blocks_[filling_].append(data, n);
    changed();
    return n;
}

// The resume happens only while libcurl still holds the handle. touch() stops a long consumer
// delay from counting as a stall.
void Transfer::resume_if_paused() {
    if (paused_ && in_multi_) {
        paused_ = false;
        touch();
        curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
}

// Repeated calls do nothing. A declared length over the limit fails before any copying, and a
// known length is reserved in one go.
void Transfer::hold_whole() {
    if (whole_mode_)
        return;
    whole_mode_ = true;
    if (content_length && limits_.body && *content_length > *limits_.body) {
        fail_with("the body is larger than the limit of " + std::to_string(*limits_.body) +
                  " bytes");
        return;
    }
    if (content_length && !whole_.reserve(*content_length)) {
        fail_with("out of memory");
        return;
    }
    for (; ready_count_ > 0; --ready_count_) {
        const std::string& block = blocks_[ready_[ready_head_]];
        ready_head_ = (ready_head_ + 1) % kBlocks;
        // On failure append_whole has already set own_error_, and fail_with() ends the transfer
        // with that cause.
        if (append_whole(block.data(), block.size()) != block.size())
            return fail_with(*own_error_);
    }
    if (filling_ >= 0 && append_whole(blocks_[filling_].data(), blocks_[filling_].size()) !=
                             blocks_[filling_].size()) {
        return fail_with(*own_error_);
    }
    filling_ = -1;
    // This releases the ring's memory. Later bytes never reach the ring, because on_body checks
    // whole_mode_ first.
    blocks_ = {};
    // A transfer paused on a full ring resumes, and the piece libcurl re-delivers now goes into
    // the whole body.
    resume_if_paused();
}

asio::awaitable<void> Transfer::until(bool (*ready)(const Transfer&)) {
    // The predicate is checked before any wait, so a state that already holds returns without
    // suspending.
    while (!ready(*this)) {
        // A cancelled wait (the transfer was abandoned) just looks again.
        co_await changed_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    }
}

// The lent block is emptied and its index pushed back on the free list. A transfer paused for want
// of a block then goes on.
void Transfer::give_back() {
    if (lent_ >= 0) {
        blocks_[lent_].clear();
        free_[free_count_++] = lent_;
        lent_ = -1;
        resume_if_paused();
    }
}

// Full blocks come first, oldest first. Otherwise the partly filled block is handed over so the
// consumer need not wait for it to fill, and the next bytes take a fresh block. The view stays
// valid until give_back(), because a lent block is neither free nor filling.
std::optional<std::string_view> Transfer::lend_next() {
    int b = -1;
    if (ready_count_ > 0) {
        b = ready_[ready_head_];
        ready_head_ = (ready_head_ + 1) % kBlocks;
        --ready_count_;
    } else if (filling_ >= 0 && !blocks_[filling_].empty()) {
        b = filling_;
        filling_ = -1;
    }
    if (b < 0)
        return std::nullopt;
    lent_ = b;
    return std::string_view(blocks_[b]);
}

}  // namespace corvane::http
