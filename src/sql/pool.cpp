#include "sql/pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <utility>

#include "sql/connection.hpp"

namespace corvane::sql {
namespace {

// What a caller asking for a connection is given.
struct Grant {
    enum Kind { Idle, Open, TimedOut } kind = TimedOut;
    std::unique_ptr<Connection> conn;  // for Idle
};

// A waiting caller's completion, with its handler's type erased so that waiters of
// any kind can stand in one queue.
struct GrantSink {
    virtual ~GrantSink() = default;
    virtual void complete(Grant grant) = 0;
};

template <class Handler>
struct GrantSinkFor final : GrantSink {
    using Home = decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                                       asio::execution::outstanding_work.tracked));
    Handler handler;
    Home home;

    explicit GrantSinkFor(Handler h)
        : handler(std::move(h)),
          home(asio::prefer(asio::get_associated_executor(handler),
                            asio::execution::outstanding_work.tracked)) {}

    void complete(Grant grant) override {
        asio::post(home, [h = std::move(handler), g = std::move(grant)]() mutable {
            std::move(h)(std::move(g));
        });
    }
};

}  // namespace

struct Pool::Shared : std::enable_shared_from_this<Pool::Shared> {
    Address address;
    PoolOptions options;
    asio::any_io_executor upkeep;
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer deadline_timer;  // on `strand`
    asio::steady_timer sweep_timer;     // on `strand`

    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> idle;  // most recently used last
    std::size_t open = 0;                           // opening, in use or idle
    struct Waiter {
        std::unique_ptr<GrantSink> sink;
        Clock::time_point deadline;
    };
    std::deque<Waiter> waiters;  // first come, first served

    Shared(Address a, PoolOptions o, asio::any_io_executor m)
        : address(std::move(a)),
          options(std::move(o)),
          upkeep(m),
          strand(asio::make_strand(m)),
          deadline_timer(strand),
          sweep_timer(strand) {
        if (!options.clock)
            options.clock = steady_clock();
    }

    Clock::time_point now() const { return options.clock->now(); }

    bool expired(const Connection& c, Clock::time_point now) const {
        return now - c.created >= options.max_lifetime || now - c.last_used >= options.idle_timeout;
    }

    // Closing joins the connection's thread; that wait belongs to the upkeep, not to
    // the caller's runtime.
    void close_later(std::unique_ptr<Connection> conn) {
        if (!conn)
            return;
        asio::post(upkeep, [c = std::move(conn)]() mutable { c.reset(); });
    }

    template <class Token>
    auto async_grant(Clock::time_point deadline, Token&& token) {
        return asio::async_initiate<Token, void(Grant)>(
            [this, deadline](auto handler) {
                auto sink = std::make_unique<GrantSinkFor<decltype(handler)>>(std::move(handler));
                std::optional<Grant> now_grant;
                bool first_waiter = false;
                {
                    std::lock_guard lock(mutex);
                    // Fairness: nobody passes a caller that is already waiting.
                    if (waiters.empty() && !idle.empty()) {
                        now_grant = Grant{Grant::Idle, std::move(idle.back())};
                        idle.pop_back();
                    } else if (waiters.empty() && open < options.max_connections) {
                        ++open;
                        now_grant = Grant{Grant::Open, nullptr};
                    } else {
                        waiters.push_back({std::move(sink), deadline});
                        first_waiter = waiters.size() == 1;
                    }
                }
                if (now_grant) {
                    sink->complete(std::move(*now_grant));
                } else if (first_waiter) {
                    asio::post(strand, [self = shared_from_this()] { self->arm_deadline(); });
                }
            },
            token);
    }

    // Gives a connection back. A broken or outlived one is closed, and its slot goes
    // to the first waiter, who opens a fresh connection.
    void release(std::unique_ptr<Connection> conn, bool broken) {
        const auto now = this->now();
        conn->last_used = now;
        const bool retire = broken || now - conn->created >= options.max_lifetime;
        std::unique_ptr<GrantSink> next;
        Grant grant;
        {
            std::lock_guard lock(mutex);
            if (retire) {
                --open;
                if (!waiters.empty() && open < options.max_connections) {
                    ++open;
                    next = std::move(waiters.front().sink);
                    waiters.pop_front();
                    grant = Grant{Grant::Open, nullptr};
                }
            } else if (!waiters.empty()) {
                next = std::move(waiters.front().sink);
                waiters.pop_front();
                grant = Grant{Grant::Idle, std::move(conn)};
            } else {
                idle.push_back(std::move(conn));
            }
        }
        if (next)
            next->complete(std::move(grant));
        if (retire)
            close_later(std::move(conn));
    }

    // A slot whose connection could not be opened.
    void release_slot() {
        std::unique_ptr<GrantSink> next;
        {
            std::lock_guard lock(mutex);
            --open;
            if (!waiters.empty()) {
                ++open;
                next = std::move(waiters.front().sink);
                waiters.pop_front();
            }
        }
        if (next)
            next->complete(Grant{Grant::Open, nullptr});
    }

    // On `strand`. The queue is in deadline order, so the front's deadline is the next.
    // The timer sleeps until then by the pool's clock, but at most a tick of real time
    // before it looks again (framework/clock.hpp).
    void arm_deadline() {
        Clock::time_point next;
        {
            std::lock_guard lock(mutex);
            if (waiters.empty())
                return;
            next = waiters.front().deadline;
        }
        const auto tick = std::clamp<std::chrono::milliseconds>(
            options.acquire_timeout / 4, std::chrono::milliseconds(10), std::chrono::seconds(1));
        const auto left = next - now();
        deadline_timer.expires_after(
            std::clamp<std::chrono::steady_clock::duration>(left, {}, tick));
        deadline_timer.async_wait(
            asio::bind_executor(strand, [weak = weak_from_this()](std::error_code ec) {
                if (ec)
                    return;
                if (auto self = weak.lock())
                    self->expire_waiters();
            }));
    }

    void expire_waiters() {
        std::vector<std::unique_ptr<GrantSink>> late;
        {
            std::lock_guard lock(mutex);
            const auto now = this->now();
            while (!waiters.empty() && waiters.front().deadline <= now) {
                late.push_back(std::move(waiters.front().sink));
                waiters.pop_front();
            }
        }
        for (auto& sink : late)
            sink->complete(Grant{Grant::TimedOut, nullptr});
        arm_deadline();
    }

    // On `strand`: closes idle connections that have outlived either limit.
    void sweep() {
        std::vector<std::unique_ptr<Connection>> stale;
        {
            std::lock_guard lock(mutex);
            const auto now = this->now();
            auto keep = std::stable_partition(idle.begin(), idle.end(),
                                              [&](const auto& c) { return !expired(*c, now); });
            for (auto it = keep; it != idle.end(); ++it)
                stale.push_back(std::move(*it));
            idle.erase(keep, idle.end());
            open -= stale.size();
        }
        stale.clear();
        arm_sweep();
    }

    void arm_sweep() {
        // A quarter of the shorter limit: an idle connection is closed at most that
        // much later than its limit says (and is never handed out past it).
        const auto period = std::max<std::chrono::milliseconds>(
            std::min(options.idle_timeout, options.max_lifetime) / 4,
            std::chrono::milliseconds(10));
        sweep_timer.expires_after(period);
        sweep_timer.async_wait(
            asio::bind_executor(strand, [weak = weak_from_this()](std::error_code ec) {
                if (ec)
                    return;
                if (auto self = weak.lock())
                    self->sweep();
            }));
    }

    asio::awaitable<Expected<std::unique_ptr<Connection>>> open_connection() {
        auto conn = std::make_unique<Connection>();
        Connection* c = conn.get();
        Status opened = co_await async_on_thread(
            c->thread,
            [this, c]() -> Status { return open_database(*c, address, options.busy_timeout); },
            asio::use_awaitable);
        if (!opened) {
            close_later(std::move(conn));
            co_return opened.failure();
        }
        conn->created = conn->last_used = now();
        co_return std::move(conn);
    }

    // `self` keeps the pool alive for as long as the operation is pending.
    static asio::awaitable<Status> run(std::shared_ptr<Shared> self,
                                       std::function<Status(sqlite3*)> work) {
        co_return co_await self->run_here(std::move(work));
    }

    asio::awaitable<Status> run_here(std::function<Status(sqlite3*)> work) {
        const auto deadline = now() + options.acquire_timeout;
        for (;;) {
            Grant grant = co_await async_grant(deadline, asio::use_awaitable);
            if (grant.kind == Grant::TimedOut)
                co_return fail(kPoolTimedOut);

            const bool fresh = grant.kind == Grant::Open;
            if (fresh) {
                auto opened = co_await open_connection();
                if (!opened) {
                    release_slot();
                    co_return opened.failure();
                }
                grant.conn = std::move(*opened);
            } else if (expired(*grant.conn, now())) {
                release(std::move(grant.conn), true);
                continue;
            }

            // The connection goes back to the pool however this scope is left.
            struct Lease {
                Shared& pool;
                std::unique_ptr<Connection> conn;
                bool broken = false;
                ~Lease() { pool.release(std::move(conn), broken); }
            } lease{*this, std::move(grant.conn)};

            const bool test = !fresh && options.test_before_acquire;
            bool healthy = true;
            sqlite3* db = lease.conn->db;
            Status result = co_await async_on_thread(
                lease.conn->thread,
                [&]() -> Status {
                    // A connection left inside a transaction would hand its state to the
                    // next caller; such a connection is not reused.
                    if (test && !sqlite3_get_autocommit(db)) {
                        healthy = false;
                        return ok();
                    }
                    return work(db);
                },
                asio::use_awaitable);
            if (!healthy) {
                lease.broken = true;
                continue;
            }
            if (!sqlite3_get_autocommit(db))
                lease.broken = true;
            co_return result;
        }
    }
};

Pool::Pool(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Pool::~Pool() = default;

asio::awaitable<Expected<std::shared_ptr<Pool>>> Pool::open(std::string address,
                                                            asio::any_io_executor upkeep,
                                                            PoolOptions options) {
    Expected<Address> parsed = parse_address(address);
    if (!parsed)
        co_return parsed.failure();
    auto shared = std::make_shared<Shared>(std::move(*parsed), std::move(options), upkeep);
    asio::post(shared->strand, [shared] { shared->arm_sweep(); });
    auto pool = std::make_shared<Pool>(shared);

    // Opening the first connection creates the file; it then waits in the pool.
    Status first = co_await pool->run([](sqlite3*) { return ok(); });
    if (!first)
        co_return first.failure();
    co_return pool;
}

asio::awaitable<Status> Pool::run(std::function<Status(sqlite3*)> work) {
    return Shared::run(shared_, std::move(work));
}

std::size_t Pool::size() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->open;
}

std::size_t Pool::idle_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->idle.size();
}

}  // namespace corvane::sql
