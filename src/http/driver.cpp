#include "http/driver.hpp"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::http {
namespace {

// The transfers' socket work runs on a few threads of its own, each with its own
// io_context, so that readiness, reading and decrypting stay on one thread per client
// instead of hopping between the workers of a large pool; only each chunk handed to the
// consumer crosses threads. Deliberately leaked, like the command runtime: transfers may
// still be running when the process exits.
class NetworkThreads {
  public:
    NetworkThreads() {
        unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
        for (unsigned i = 0; i < n; ++i) {
            auto* io = new asio::io_context(1);
            contexts_.push_back(io);
            guards_.emplace_back(io->get_executor());
            std::thread([io] { io->run(); }).detach();
        }
    }
    asio::any_io_executor next() {
        return contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]
            ->get_executor();
    }

  private:
    std::vector<asio::io_context*> contexts_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
    std::atomic<unsigned> next_{0};
};

asio::any_io_executor network_executor() {
    static NetworkThreads* threads = new NetworkThreads;
    return threads->next();
}

}  // namespace

void curl_global_setup() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Driver::Socket {
    Socket(Strand& st, curl_socket_t fd) : sd(st, fd), fd(fd) {}
    asio::posix::stream_descriptor sd;
    curl_socket_t fd;
    int what = 0;
    bool reading = false, writing = false, removed = false;
};

Driver::Driver() : strand_(asio::make_strand(network_executor())), timer_(strand_) {
    curl_global_setup();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Driver::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

Driver::~Driver() {
    // No transfer is left (each holds the driver); this closes the cached connections.
    curl_multi_cleanup(multi_);
    for (auto& [fd, s] : sockets_)
        s->sd.release();
}

void Driver::add(CURL* easy, EasyOwner& owner) {
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &owner);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK)
        owner.finished(CURLE_FAILED_INIT);
}

void Driver::remove(CURL* easy) {
    curl_multi_remove_handle(multi_, easy);
}

void Driver::action(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CURL* easy = msg->easy_handle;
        CURLcode result = msg->data.result;
        void* owner = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
        curl_multi_remove_handle(multi_, easy);
        if (owner)
            static_cast<EasyOwner*>(owner)->finished(result);
    }
}

int Driver::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* d = static_cast<Driver*>(self);
    if (what == CURL_POLL_REMOVE) {
        if (auto it = d->sockets_.find(fd); it != d->sockets_.end()) {
            it->second->removed = true;
            it->second->sd.release();
            d->sockets_.erase(it);
        }
        return 0;
    }
    auto& s = d->sockets_[fd];
    if (!s)
        s = std::make_shared<Socket>(d->strand_, fd);
    s->what = what;
    d->arm(s);
    return 0;
}

void Driver::arm(const std::shared_ptr<Socket>& s) {
    auto wait = [&](asio::posix::descriptor_base::wait_type type, bool& pending, int event) {
        if (pending)
            return;
        pending = true;
        s->sd.async_wait(type, [w = weak_from_this(), ws = std::weak_ptr(s),
                                event](std::error_code ec) { on_ready(w, ws, ec, event); });
    };
    if (s->what & CURL_POLL_IN)
        wait(asio::posix::descriptor_base::wait_read, s->reading, CURL_CSELECT_IN);
    if (s->what & CURL_POLL_OUT)
        wait(asio::posix::descriptor_base::wait_write, s->writing, CURL_CSELECT_OUT);
}

void Driver::on_ready(const std::weak_ptr<Driver>& w, const std::weak_ptr<Socket>& ws,
                      std::error_code ec, int event) {
    auto d = w.lock();
    auto s = ws.lock();
    if (!d || !s)
        return;
    (event == CURL_CSELECT_IN ? s->reading : s->writing) = false;
    if (s->removed || ec == asio::error::operation_aborted)
        return;
    // A failed wait is the socket's error: libcurl must hear of it, or the transfer
    // would wait for readiness that never comes.
    d->action(s->fd, ec ? CURL_CSELECT_ERR : event);
    if (!s->removed)
        d->arm(s);
}

int Driver::on_timer(CURLM*, long ms, void* self) {
    auto* d = static_cast<Driver*>(self);
    if (ms < 0) {
        d->timer_.cancel();
        return 0;
    }
    d->timer_.expires_after(std::chrono::milliseconds(ms));
    d->timer_.async_wait([w = d->weak_from_this()](std::error_code ec) {
        if (ec)
            return;
        if (auto d = w.lock())
            d->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

}  // namespace corvane::http
