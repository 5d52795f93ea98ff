#include "http/client.hpp"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace corvane::http {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = lower(c);
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// The body's stream buffers: a few fixed blocks per transfer, so a large download costs
// the same memory as a small one. libcurl hands over at most 16 KiB per call; several
// calls fill one block while the consumer is busy, and the transfer pauses only when all
// blocks are full.
constexpr std::size_t kBlockSize = 256 * 1024;
constexpr int kBlocks = 4;

// Headers that carry credentials: never sent on once a redirect has left the origin.
constexpr std::array<std::string_view, 5> kCredentialHeaders = {
    "x-api-key", "authorization", "cookie", "proxy-authorization", "www-authenticate"};

struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;

    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, flags) != CURLUE_OK)
            return std::nullopt;
        std::string s(out);
        curl_free(out);
        return s;
    }
};

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

Origin origin_of(const UrlHandle& u) {
    return {to_lower(u.get(CURLUPART_SCHEME).value_or("")),
            to_lower(u.get(CURLUPART_HOST).value_or("")),
            u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("")};
}

bool is_http_scheme(const UrlHandle& u) {
    auto s = u.get(CURLUPART_SCHEME);
    return s && (iequals(*s, "http") || iequals(*s, "https"));
}

bool is_token_char(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool valid_header(const std::string& name, const std::string& value) {
    if (name.empty())
        return false;
    for (unsigned char c : name) {
        if (c == 0 || !is_token_char(c))
            return false;
    }
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

std::string_view reason_phrase(int code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// iconv names for the labels that differ; others go to iconv as they are.
std::string iconv_name(std::string label) {
    label = to_lower(label);
    static const std::array<std::pair<std::string_view, std::string_view>, 6> aliases = {{
        {"iso-8859-1", "WINDOWS-1252"},
        {"iso8859-1", "WINDOWS-1252"},
        {"latin1", "WINDOWS-1252"},
        {"l1", "WINDOWS-1252"},
        {"us-ascii", "WINDOWS-1252"},
        {"ascii", "WINDOWS-1252"},
    }};
    for (const auto& [from, to] : aliases) {
        if (label == from)
            return std::string(to);
    }
    return label;
}

std::optional<std::string> charset_of(std::string_view content_type) {
    std::size_t at = 0;
    while ((at = content_type.find(';', at)) != std::string_view::npos) {
        ++at;
        std::string_view param = trim(content_type.substr(at, content_type.find(';', at) - at));
        auto eq = param.find('=');
        if (eq == std::string_view::npos || !iequals(trim(param.substr(0, eq)), "charset"))
            continue;
        std::string_view v = trim(param.substr(eq + 1));
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        if (!v.empty())
            return std::string(v);
    }
    return std::nullopt;
}

// Decodes to UTF-8; bytes that do not decode become U+FFFD, as a browser would show them.
std::string decode_text(const std::string& bytes, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", iconv_name(charset).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        cd = iconv_open("UTF-8", "UTF-8");
    std::string out;
    out.resize(bytes.size() * 2 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t used = 0;
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    while (in_left > 0) {
        char* dst = out.data() + used;
        std::size_t dst_left = out.size() - used;
        std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
        used = out.size() - dst_left;
        if (r != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else {
            // An invalid or cut-off sequence: one replacement for its first byte.
            if (out.size() - used < 3)
                out.resize(out.size() * 2);
            std::memcpy(out.data() + used, kReplacement, 3);
            used += 3;
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    out.resize(used);
    return out;
}

struct DepthExceeded {};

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

class Driver;

// One request in flight. Everything mutable lives on the driver's strand; the head fields
// are written there before the head's waiter resumes and are read-only afterwards.
class Transfer : public std::enable_shared_from_this<Transfer> {
  public:
    struct Pending {
        virtual ~Pending() = default;
        virtual bool try_complete(Transfer&) = 0;
    };

    Transfer(std::shared_ptr<Driver> d, std::string u) : driver(std::move(d)), url(std::move(u)) {
        easy = curl_easy_init();
        errbuf[0] = 0;
    }
    ~Transfer() { release_easy(); }

    void release_easy() {
        if (easy)
            curl_easy_cleanup(easy);
        easy = nullptr;
        if (header_list)
            curl_slist_free_all(header_list);
        header_list = nullptr;
    }

    // Suspends the caller until pred, run on the strand after prepare and again after
    // every change of state, yields a value; the caller resumes on its own executor.
    template <class R, class Prepare, class Pred>
    auto on_strand(Prepare prepare, Pred pred);

    void poke() {
        if (pending && pending->try_complete(*this))
            pending.reset();
    }

    std::string cause() const {
        return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    }

    // --- strand state
    std::shared_ptr<Driver> driver;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    char errbuf[CURL_ERROR_SIZE];
    std::unique_ptr<Pending> pending;
    bool started = false, in_multi = false, paused = false, done = false;
    CURLcode result = CURLE_OK;
    enum class Mode { stream, whole, discard } mode = Mode::stream;

    std::array<std::string, kBlocks> blocks;
    int filling = -1, lent = -1;
    std::array<int, kBlocks> ready{};
    int ready_head = 0, ready_count = 0;
    std::array<int, kBlocks> free_blocks{};
    int free_count = -1;  // -1: blocks not made yet
    std::string whole;    // the body in Mode::whole

    // --- head: final once head_done is set
    std::string url;
    int status = 0;
    Headers headers;
    bool head_done = false;
    std::optional<std::uint64_t> content_length;

    // libcurl callbacks (on the strand, inside curl_multi_socket_action)
    static std::size_t on_header(char* data, std::size_t, std::size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        if (t->head_done)
            return n;  // trailers
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            // Each status line starts a new response head (interim 1xx replies before it).
            t->headers.clear();
            t->status = 0;
            auto sp = line.find(' ');
            if (sp != std::string_view::npos && sp + 4 <= line.size()) {
                int code = 0;
                for (std::size_t i = sp + 1; i < sp + 4; ++i)
                    code = code * 10 + (line[i] - '0');
                t->status = code;
            }
        } else if (trim(line).empty()) {
            if (t->status >= 200)
                t->finish_head();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            t->headers.emplace_back(to_lower(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
        }
        return n;
    }

    void finish_head() {
        head_done = true;
        bool chunked = false;
        for (const auto& [k, v] : headers) {
            if (k == "transfer-encoding" && to_lower(v).find("chunked") != std::string::npos)
                chunked = true;
        }
        if (!chunked) {
            for (const auto& [k, v] : headers) {
                if (k != "content-length")
                    continue;
                std::uint64_t n = 0;
                bool ok = !v.empty();
                for (char c : v) {
                    if (c < '0' || c > '9')
                        ok = false;
                    n = n * 10 + static_cast<std::uint64_t>(c - '0');
                }
                if (ok)
                    content_length = n;
                break;
            }
        }
        if (is_redirect(status))
            mode = Mode::discard;
        poke();
    }

    static std::size_t on_body(char* data, std::size_t, std::size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        return t->take_body(data, n);
    }

    std::size_t take_body(const char* data, std::size_t n) {
        if (mode == Mode::discard)
            return n;
        if (mode == Mode::whole) {
            whole.append(data, n);
            return n;
        }
        if (free_count < 0)
            make_blocks();
        if (filling < 0 || (!blocks[filling].empty() && blocks[filling].size() + n > kBlockSize)) {
            if (filling >= 0) {
                ready[(ready_head + ready_count++) % kBlocks] = filling;
                filling = -1;
            }
            if (free_count == 0) {
                paused = true;
                poke();
                return CURL_WRITEFUNC_PAUSE;
            }
            filling = free_blocks[--free_count];
        }
        blocks[filling].append(data, n);
        poke();
        return n;
    }

    void make_blocks() {
        for (int i = 0; i < kBlocks; ++i) {
            blocks[i].reserve(kBlockSize);
            free_blocks[i] = i;
        }
        free_count = kBlocks;
    }

    void resume_if_paused() {
        if (paused && in_multi) {
            paused = false;
            curl_easy_pause(easy, CURLPAUSE_CONT);
        }
    }

    // Next block for the consumer, oldest first, once the previous one is given back.
    std::optional<std::string_view> lend_next() {
        int b = -1;
        if (ready_count > 0) {
            b = ready[ready_head];
            ready_head = (ready_head + 1) % kBlocks;
            --ready_count;
        } else if (filling >= 0 && !blocks[filling].empty()) {
            b = filling;
            filling = -1;
        }
        if (b < 0)
            return std::nullopt;
        lent = b;
        return std::string_view(blocks[b]);
    }

    void give_back() {
        if (lent < 0)
            return;
        blocks[lent].clear();
        free_blocks[free_count++] = lent;
        lent = -1;
    }

    std::string body_error() const {
        return "error reading response body for url (" + url + "): " + cause();
    }
};

class Driver : public std::enable_shared_from_this<Driver> {
  public:
    explicit Driver(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {
        global_init();
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Driver::on_timer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    }
    ~Driver() {
        // No transfer is left (each holds the driver); this closes the cached connections.
        curl_multi_cleanup(multi);
        for (auto& [fd, s] : sockets)
            s->sd.release();
    }

    struct Socket {
        Socket(asio::strand<asio::any_io_executor>& st, curl_socket_t fd) : sd(st, fd), fd(fd) {}
        asio::posix::stream_descriptor sd;
        curl_socket_t fd;
        int what = 0;
        bool reading = false, writing = false, removed = false;
    };

    void add(const std::shared_ptr<Transfer>& t) {
        t->started = true;
        active.emplace(t->easy, t);
        t->in_multi = true;
        CURLMcode rc = curl_multi_add_handle(multi, t->easy);
        if (rc != CURLM_OK) {
            active.erase(t->easy);
            t->in_multi = false;
            t->done = true;
            t->result = CURLE_FAILED_INIT;
            std::snprintf(t->errbuf, sizeof t->errbuf, "%s", curl_multi_strerror(rc));
        }
    }

    void remove(Transfer& t) {
        if (!t.in_multi)
            return;
        curl_multi_remove_handle(multi, t.easy);
        t.in_multi = false;
        active.erase(t.easy);
    }

    void action(curl_socket_t fd, int events) {
        int running = 0;
        curl_multi_socket_action(multi, fd, events, &running);
        CURLMsg* msg;
        int left = 0;
        while ((msg = curl_multi_info_read(multi, &left))) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            auto it = active.find(msg->easy_handle);
            if (it == active.end())
                continue;
            std::shared_ptr<Transfer> t = it->second;
            t->result = msg->data.result;
            remove(*t);
            t->done = true;
            t->poke();
        }
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
        auto* d = static_cast<Driver*>(self);
        if (what == CURL_POLL_REMOVE) {
            auto it = d->sockets.find(fd);
            if (it != d->sockets.end()) {
                it->second->removed = true;
                it->second->sd.release();
                d->sockets.erase(it);
            }
            return 0;
        }
        auto& s = d->sockets[fd];
        if (!s)
            s = std::make_shared<Socket>(d->strand, fd);
        s->what = what;
        d->arm(s);
        return 0;
    }

    void arm(const std::shared_ptr<Socket>& s) {
        if ((s->what & CURL_POLL_IN) && !s->reading) {
            s->reading = true;
            s->sd.async_wait(asio::posix::descriptor_base::wait_read,
                             [w = weak_from_this(), ws = std::weak_ptr(s)](std::error_code ec) {
                                 on_ready(w, ws, ec, CURL_CSELECT_IN);
                             });
        }
        if ((s->what & CURL_POLL_OUT) && !s->writing) {
            s->writing = true;
            s->sd.async_wait(asio::posix::descriptor_base::wait_write,
                             [w = weak_from_this(), ws = std::weak_ptr(s)](std::error_code ec) {
                                 on_ready(w, ws, ec, CURL_CSELECT_OUT);
                             });
        }
    }

    static void on_ready(const std::weak_ptr<Driver>& w, const std::weak_ptr<Socket>& ws,
                         std::error_code ec, int event) {
        auto d = w.lock();
        auto s = ws.lock();
        if (!d || !s)
            return;
        (event == CURL_CSELECT_IN ? s->reading : s->writing) = false;
        if (ec || s->removed)
            return;
        d->action(s->fd, event);
        if (!s->removed)
            d->arm(s);
    }

    static int on_timer(CURLM*, long ms, void* self) {
        auto* d = static_cast<Driver*>(self);
        if (ms < 0) {
            d->timer.cancel();
            return 0;
        }
        d->timer.expires_after(std::chrono::milliseconds(ms));
        d->timer.async_wait([w = d->weak_from_this()](std::error_code ec) {
            if (ec)
                return;
            if (auto d = w.lock())
                d->action(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    CURLM* multi = nullptr;
    std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;
};

template <class R, class Prepare, class Pred>
auto Transfer::on_strand(Prepare prepare, Pred pred) {
    auto self = shared_from_this();
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [self, prepare = std::move(prepare), pred = std::move(pred)](auto handler) mutable {
            using H = decltype(handler);
            struct Impl : Pending {
                Impl(Pred p, H h) : pred(std::move(p)), handler(std::move(h)) {}
                bool try_complete(Transfer& t) override {
                    std::optional<R> r = pred(t);
                    if (!r)
                        return false;
                    auto ex = asio::get_associated_executor(handler);
                    asio::post(ex, [h = std::move(handler), v = std::move(*r)]() mutable {
                        std::move(h)(std::move(v));
                    });
                    return true;
                }
                Pred pred;
                H handler;
            };
            Transfer* t = self.get();
            asio::post(t->driver->strand,
                       [self = std::move(self), prepare = std::move(prepare),
                        p = std::make_unique<Impl>(std::move(pred), std::move(handler))]() mutable {
                           prepare(*self);
                           if (!p->try_complete(*self))
                               self->pending = std::move(p);
                       });
        },
        asio::use_awaitable);
}

// ---------------------------------------------------------------- Response

Response::Response(std::shared_ptr<Transfer> t) : t_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        Response old(std::move(*this));
        t_ = std::move(other.t_);
    }
    return *this;
}

Response::~Response() {
    if (!t_)
        return;
    Transfer* t = t_.get();
    asio::post(t->driver->strand, [t = std::move(t_)] {
        t->mode = Transfer::Mode::discard;
        t->driver->remove(*t);
        t->release_easy();
    });
}

int Response::status() const {
    return t_->status;
}

std::string Response::status_text() const {
    std::string_view phrase = reason_phrase(t_->status);
    return std::to_string(t_->status) + " " +
           std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

std::optional<std::uint64_t> Response::content_length() const {
    return t_->content_length;
}
const Headers& Response::headers() const {
    return t_->headers;
}
const std::string& Response::url() const {
    return t_->url;
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : t_->headers) {
        if (iequals(k, name))
            return v;
    }
    return std::nullopt;
}

asio::awaitable<Expected<std::string>> Response::bytes() {
    using R = Expected<std::string>;
    return t_->on_strand<R>(
        [](Transfer& t) {
            if (t.mode != Transfer::Mode::stream)
                return;
            t.mode = Transfer::Mode::whole;
            if (t.content_length)
                t.whole.reserve(std::min<std::uint64_t>(*t.content_length, 64u << 20));
            for (; t.ready_count > 0; --t.ready_count) {
                t.whole += t.blocks[t.ready[t.ready_head]];
                t.ready_head = (t.ready_head + 1) % kBlocks;
            }
            if (t.filling >= 0)
                t.whole += t.blocks[t.filling];
            t.filling = -1;
            t.blocks = {};
            t.resume_if_paused();
        },
        [](Transfer& t) -> std::optional<R> {
            if (!t.done)
                return std::nullopt;
            if (t.result != CURLE_OK)
                return R(fail(t.body_error()));
            return R(std::move(t.whole));
        });
}

asio::awaitable<Expected<std::string>> Response::text() {
    auto body = co_await bytes();
    if (!body)
        co_return body;
    std::string charset = "utf-8";
    if (auto ct = header("content-type")) {
        if (auto cs = charset_of(*ct))
            charset = *cs;
    }
    co_return decode_text(*body, charset);
}

asio::awaitable<Expected<Json>> Response::json() {
    auto body = co_await bytes();
    if (!body)
        co_return body.failure();
    try {
        // Arrays and objects nest at most 127 levels; depth counts the levels outside.
        Json value = Json::parse(*body, [](int depth, Json::parse_event_t event, Json&) {
            if ((event == Json::parse_event_t::object_start ||
                 event == Json::parse_event_t::array_start) &&
                depth >= 127) {
                throw DepthExceeded{};
            }
            return true;
        });
        co_return value;
    } catch (const DepthExceeded&) {
        co_return fail(
            "error decoding response body: recursion limit exceeded (more than 127 "
            "nested arrays and objects)");
    } catch (const Json::exception& e) {
        co_return fail(std::string("error decoding response body: ") + e.what());
    }
}

asio::awaitable<Expected<std::optional<std::string_view>>> Response::next_chunk() {
    using R = Expected<std::optional<std::string_view>>;
    return t_->on_strand<R>(
        [](Transfer& t) {
            t.give_back();
            if (t.free_count > 0)
                t.resume_if_paused();
        },
        [](Transfer& t) -> std::optional<R> {
            if (auto chunk = t.lend_next())
                return R(chunk);
            if (!t.done)
                return std::nullopt;
            if (t.result != CURLE_OK)
                return R(fail(t.body_error()));
            return R(std::optional<std::string_view>());
        });
}

// ---------------------------------------------------------------- Client

struct Client::Impl {
    ClientConfig config;
    std::shared_ptr<Driver> driver;
    std::optional<std::string> ca_file;
};

// Callers resume on their own executors (each wait completes through the awaiting
// coroutine's executor); the client's transfers run on one of the network threads.
Client::Client(asio::any_io_executor, ClientConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->config = config;
    impl_->driver = std::make_shared<Driver>(network_executor());
    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f)
        impl_->ca_file = f;
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

asio::awaitable<Expected<Response>> Client::get(std::string url, Headers headers) {
    std::shared_ptr<Driver> driver = impl_->driver;
    const ClientConfig config = impl_->config;
    const std::optional<std::string> ca_file = impl_->ca_file;
    auto builder_error = [&](std::string_view why) {
        return fail("builder error for url (" + url + "): " + std::string(why));
    };

    UrlHandle u;
    if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        co_return builder_error(curl_url_strerror(rc));
    }
    if (!is_http_scheme(u))
        co_return builder_error("URL scheme is not allowed");
    for (const auto& [name, value] : headers) {
        if (!valid_header(name, value))
            co_return builder_error("invalid header \"" + name + "\"");
    }
    std::string current = u.get(CURLUPART_URL).value_or(url);
    const Origin origin = origin_of(u);
    bool left_origin = false;

    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> deadline;
    if (config.timeout)
        deadline = clock::now() + *config.timeout;

    for (int redirects = 0;; ++redirects) {
        auto t = std::make_shared<Transfer>(driver, current);
        CURL* e = t->easy;
        if (!e)
            co_return fail("error sending request for url (" + current + "): out of memory");
        for (const auto& [name, value] : headers) {
            if (left_origin && std::any_of(kCredentialHeaders.begin(), kCredentialHeaders.end(),
                                           [&](std::string_view c) { return iequals(c, name); })) {
                continue;
            }
            // "Name;" is libcurl's way of sending a header with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            t->header_list = curl_slist_append(t->header_list, line.c_str());
        }
        curl_easy_setopt(e, CURLOPT_URL, current.c_str());
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        if (ca_file)
            curl_easy_setopt(e, CURLOPT_CAINFO, ca_file->c_str());
        if (deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now());
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(std::max<long long>(1, left.count())));
        }

        Response response(t);
        using R = Expected<Unit>;
        R head = co_await t->on_strand<R>(
            [](Transfer& t) {
                if (!t.started)
                    t.driver->add(t.shared_from_this());
            },
            [](Transfer& t) -> std::optional<R> {
                if (t.head_done)
                    return R(Unit{});
                if (!t.done)
                    return std::nullopt;
                if (t.result == CURLE_OK) {
                    return R(fail("error sending request for url (" + t.url + "): no response"));
                }
                return R(fail("error sending request for url (" + t.url + "): " + t.cause()));
            });
        if (!head)
            co_return head.failure();

        auto location = response.header("location");
        if (!is_redirect(t->status) || !location)
            co_return std::move(response);

        UrlHandle next;
        curl_url_set(next.h, CURLUPART_URL, current.c_str(), 0);
        CURLUcode rc = curl_url_set(next.h, CURLUPART_URL, location->c_str(),
                                    CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME);
        if (rc != CURLUE_OK) {
            co_return fail("error following redirect for url (" + current +
                           "): " + curl_url_strerror(rc));
        }
        std::string target = next.get(CURLUPART_URL).value_or(*location);
        if (redirects >= config.max_redirects) {
            co_return fail("error following redirect for url (" + target + "): too many redirects");
        }
        if (!is_http_scheme(next)) {
            co_return fail("error following redirect for url (" + target +
                           "): URL scheme is not allowed");
        }
        if (!(origin_of(next) == origin))
            left_origin = true;
        current = std::move(target);
    }
}

std::string encode_query_value(std::string_view text) {
    global_init();
    char* out = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!out)
        return {};
    std::string s(out);
    curl_free(out);
    return s;
}

}  // namespace corvane::http
