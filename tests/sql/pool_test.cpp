#include <gtest/gtest.h>
#include <sqlite3.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "sql/pool.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_home.hpp"

namespace corvane::sql {
namespace {

using namespace std::chrono_literals;
using test::run_blocking;

// Shut until the test opens it (or the test ends): statements wait on it on their
// connections' threads, so the test decides when a connection comes back. A statement
// waits on its own copy of opened(), which outlives a test that ends early.
class Gate {
  public:
    ~Gate() { open(); }
    void open() {
        std::call_once(once_, [this] { opener_.set_value(); });
    }
    std::shared_future<void> opened() const { return opened_; }

  private:
    std::promise<void> opener_;
    std::shared_future<void> opened_ = opener_.get_future().share();
    std::once_flag once_;
};

// Polls `done` for up to five seconds of real time: a bound for a slow machine, not a
// measurement.
template <class F>
bool within(F done) {
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(10ms);
    return done();
}

class PoolTest : public ::testing::Test {
  protected:
    test::TempHome home{false};
    asio::thread_pool upkeep{1};
    asio::thread_pool callers{1};  // one thread: a waiting caller must not hold it

    std::shared_ptr<Pool> open(PoolOptions options = {}) {
        std::filesystem::create_directories(home.data_dir());
        auto pool = run_blocking(callers.get_executor(),
                                 Pool::open("sqlite://" + home.db_path().string() + "?mode=rwc",
                                            upkeep.get_executor(), options));
        EXPECT_TRUE(pool) << (pool ? "" : pool.error());
        return pool ? *pool : nullptr;
    }

    // Holds a connection while `inside` runs on its thread. (Not a coroutine itself:
    // g++ 12 destroys a converted temporary passed to a coroutine parameter twice.)
    static asio::awaitable<Status> hold(std::shared_ptr<Pool> pool,
                                        std::function<void()> inside = {}) {
        return pool->run([=](sqlite3*) {
            if (inside)
                inside();
            return ok();
        });
    }

    std::future<Status> start(asio::awaitable<Status> task) {
        return test::start_task(callers.get_executor(), std::move(task));
    }

    // Takes a connection and keeps it until `gate` opens; returns once it has it.
    std::future<Status> hold_until(std::shared_ptr<Pool> pool, const Gate& gate) {
        auto has = std::make_shared<std::promise<void>>();
        auto holding = has->get_future();
        auto done = start(hold(std::move(pool), [has, opened = gate.opened()] {
            has->set_value();
            opened.wait();
        }));
        holding.wait();
        return done;
    }

    // Returns once the caller thread has run all that was posted to it before. A caller
    // started before has then asked for its connection: a caller asks at once, and one
    // that has to wait stands in the pool's queue, in the order of asking.
    void settle_callers() {
        std::promise<void> ran;
        asio::post(callers, [&ran] { ran.set_value(); });
        ran.get_future().wait();
    }
};

TEST(Address, Parsing) {
    struct Case {
        const char* address;
        const char* path;  // nullptr: a configuration error
        int mode;
    };
    const int rwc = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const Case cases[] = {
        {"sqlite:///home/p/tavorin/mods.db?mode=rwc", "/home/p/tavorin/mods.db", rwc},
        {"sqlite://tavorin/mods.db?mode=rwc", "tavorin/mods.db", rwc},
        {"sqlite:///a%41b/mods.db?mode=rwc", "/a%41b/mods.db", rwc},
        {"sqlite:///a?b#c/mods.db?mode=rwc", "/a?b#c/mods.db", rwc},
        {"sqlite:///x.db?mode=ro", "/x.db", SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX},
        {"sqlite:///x.db", "/x.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX},
        {"postgres://x", nullptr, 0},
        {"sqlite://?mode=rwc", nullptr, 0},
        {"sqlite:///x.db?mode=wat", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto a = parse_address(c.address);
        if (!c.path) {
            ASSERT_FALSE(a);
            EXPECT_TRUE(a.error().starts_with("Configuration: ")) << a.error();
            continue;
        }
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(a->path, c.path);
        EXPECT_EQ(a->open_flags, c.mode);
    }
}

TEST_F(PoolTest, OpensOneConnectionAtOnceAndKeepsItIdle) {
    auto pool = open();
    EXPECT_TRUE(std::filesystem::exists(home.db_path()));
    EXPECT_EQ(pool->size(), 1u);
    EXPECT_EQ(pool->idle_count(), 1u);
}

TEST_F(PoolTest, AtMostTenConnectionsAndWaitersHoldNoCallerThread) {
    auto pool = open();
    std::atomic<int> inside{0}, most{0};
    Gate gate;
    std::vector<std::future<Status>> done;
    for (int i = 0; i < 25; ++i) {
        done.push_back(start(pool->run([&, opened = gate.opened()](sqlite3*) {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            opened.wait();
            --inside;
            return ok();
        })));
    }
    // Ten statements at once, all asked for on one caller thread, not one after another:
    // the fifteen callers that wait hold none of it. Once all 25 have asked, no eleventh
    // connection is open.
    EXPECT_TRUE(within([&] { return inside == 10; }));
    settle_callers();
    EXPECT_EQ(pool->size(), 10u);
    gate.open();
    for (auto& f : done)
        EXPECT_TRUE(f.get());
    EXPECT_EQ(most.load(), 10);
    EXPECT_EQ(pool->size(), 10u);
}

// The deadline is the moment of asking plus the time-out: a caller still waits a
// millisecond before it, and is turned away at it.
TEST_F(PoolTest, AcquireTimesOut) {
    auto clock = std::make_shared<test::ManualClock>();
    PoolOptions options;
    options.max_connections = 1;
    options.acquire_timeout = 300ms;
    options.clock = clock;
    auto pool = open(options);
    Gate gate;
    auto holder = hold_until(pool, gate);
    auto waiter = start(hold(pool));
    settle_callers();
    clock->advance(299ms);
    // The deadline's timer looks at the clock at least every quarter of the time-out.
    EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
    clock->advance(1ms);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    Status waited = waiter.get();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), kPoolTimedOut);
    gate.open();
    EXPECT_TRUE(holder.get());
}

TEST_F(PoolTest, WaitingCallersAreServedInOrder) {
    PoolOptions options;
    options.max_connections = 1;
    auto pool = open(options);
    Gate gate;
    auto holder = hold_until(pool, gate);
    std::mutex m;
    std::vector<int> order;
    std::vector<std::future<Status>> done;
    for (int i = 0; i < 8; ++i) {
        done.push_back(start(hold(pool, [&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
        })));
        settle_callers();  // each is queued before the next asks
    }
    gate.open();
    EXPECT_TRUE(holder.get());
    for (auto& f : done)
        EXPECT_TRUE(f.get());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Every row of the query, copied (the form these tests compare; the app reads rows with
// for_each_row or fetch_optional).
asio::awaitable<Expected<std::vector<Row>>> collect_rows(std::shared_ptr<Pool> pool,
                                                         std::string sql) {
    auto rows = std::make_shared<std::vector<Row>>();
    auto names = std::make_shared<std::shared_ptr<const std::vector<std::string>>>();
    // Named, not converted in the call: see hold().
    Pool::Visitor visit = [rows, names](const RowView& v) {
        rows->push_back(copy_row(v, *names));
        return ok();
    };
    Status s = co_await pool->for_each_row(std::move(sql), Params{}, std::move(visit));
    if (!s)
        co_return s.failure();
    co_return std::move(*rows);
}
// Not a coroutine itself, for the reason hold() gives.
asio::awaitable<Expected<std::vector<Row>>> fetch_all(std::shared_ptr<Pool> pool, std::string sql) {
    return collect_rows(std::move(pool), std::move(sql));
}

// A TEMP table exists only on the connection that made it: it tells connections apart.
asio::awaitable<Status> mark(std::shared_ptr<Pool> pool) {
    co_return (co_await pool->execute("CREATE TEMP TABLE marker (x)")).has_value()
        ? ok()
        : fail("could not mark");
}
asio::awaitable<Status> marked(std::shared_ptr<Pool> pool) {
    auto r = co_await fetch_all(pool, "SELECT name FROM sqlite_temp_master WHERE name = 'marker'");
    if (!r)
        co_return r.failure();
    co_return r->empty() ? fail("fresh") : ok();
}

TEST_F(PoolTest, IdleConnectionsAreClosedAndOldOnesReplaced) {
    auto clock = std::make_shared<test::ManualClock>();
    PoolOptions options;
    options.idle_timeout = 150ms;
    options.clock = clock;
    auto pool = open(options);
    clock->advance(150ms);
    EXPECT_TRUE(within([&] { return pool->size() == 0; }));  // none kept open for its own sake

    PoolOptions short_life;
    short_life.max_lifetime = 800ms;
    short_life.clock = clock;
    pool = open(short_life);
    ASSERT_TRUE(start(mark(pool)).get());
    clock->advance(799ms);
    EXPECT_TRUE(start(marked(pool)).get());  // reused while young
    clock->advance(1ms);
    EXPECT_FALSE(start(marked(pool)).get());  // replaced once too old
}

// The same limits by the pool's own clock: they pass when the clock says so, not when
// the wall clock does.
TEST_F(PoolTest, AcquireDeadlineFollowsThePoolsClock) {
    auto clock = std::make_shared<test::ManualClock>();
    PoolOptions options;
    options.max_connections = 1;
    options.acquire_timeout = 300ms;
    options.clock = clock;
    auto pool = open(options);
    Gate gate;
    auto holder = hold_until(pool, gate);
    auto waiter = start(hold(pool));
    EXPECT_EQ(waiter.wait_for(700ms), std::future_status::timeout);
    clock->advance(301ms);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    Status waited = waiter.get();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), kPoolTimedOut);
    gate.open();
    EXPECT_TRUE(holder.get());
}

TEST_F(PoolTest, IdleAndLifetimeLimitsFollowThePoolsClock) {
    auto clock = std::make_shared<test::ManualClock>();
    PoolOptions options;
    options.idle_timeout = 100ms;
    options.clock = clock;
    auto pool = open(options);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(pool->size(), 1u);  // many sweeps by the wall clock; none by the pool's
    clock->advance(101ms);
    EXPECT_TRUE(within([&] { return pool->size() == 0; }));

    PoolOptions short_life;
    short_life.max_lifetime = 800ms;
    short_life.clock = clock;
    pool = open(short_life);
    ASSERT_TRUE(start(mark(pool)).get());
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(start(marked(pool)).get());  // old by the wall clock, young by the pool's
    clock->advance(801ms);
    EXPECT_FALSE(start(marked(pool)).get());
}

TEST_F(PoolTest, AConnectionLeftInATransactionIsNotReused) {
    PoolOptions options;
    options.max_connections = 1;
    auto pool = open(options);
    ASSERT_TRUE(start(mark(pool)).get());
    ASSERT_TRUE(run_blocking(callers.get_executor(), pool->execute("BEGIN")));
    EXPECT_FALSE(start(marked(pool)).get());
    auto autocommit = run_blocking(callers.get_executor(), pool->run([](sqlite3* db) {
        return sqlite3_get_autocommit(db) ? ok() : fail("in a transaction");
    }));
    EXPECT_TRUE(autocommit);
}

TEST_F(PoolTest, StatementsBindValuesAndReportErrorsAsText) {
    auto pool = open();
    auto ex = callers.get_executor();
    ASSERT_TRUE(run_blocking(ex, pool->execute("CREATE TABLE t (a INTEGER, b TEXT, c REAL)")));
    auto inserted =
        run_blocking(ex, pool->execute("INSERT INTO t VALUES (?, ?, ?), (?, ?, ?)",
                                       {std::int64_t{1}, std::string("it's; DROP TABLE t; --"), 0.5,
                                        std::monostate{}, std::string(""), std::monostate{}}));
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->rows_affected, 2u);

    auto rows = run_blocking(ex, fetch_all(pool, "SELECT c, b, a FROM t ORDER BY rowid"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(std::get<std::string>(*(*rows)[0].get("b")), "it's; DROP TABLE t; --");
    EXPECT_EQ(std::get<std::int64_t>(*(*rows)[0].get("a")), 1);
    EXPECT_EQ(std::get<double>(*(*rows)[0].get("c")), 0.5);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*(*rows)[1].get("a")));
    EXPECT_EQ((*rows)[0].get("missing"), nullptr);

    auto none =
        run_blocking(ex, pool->fetch_optional("SELECT a FROM t WHERE a = ?", {std::int64_t{9}}));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    auto bad = run_blocking(ex, pool->execute("SELEC 1"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Database: near \"SELEC\": syntax error (code 1)");
    auto dup = run_blocking(ex, pool->execute("ALTER TABLE t ADD COLUMN a TEXT"));
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "Database: duplicate column name: a (code 1)");
}

TEST_F(PoolTest, CallersResumeOnTheirOwnExecutorAndWorkRunsElsewhere) {
    auto pool = open();
    auto task = [](std::shared_ptr<Pool> pool,
                   asio::any_io_executor ex) -> asio::awaitable<Status> {
        std::thread::id worker;
        Status s = co_await pool->run([&](sqlite3*) {
            worker = std::this_thread::get_id();
            return ok();
        });
        if (!s)
            co_return s;
        if (worker == std::this_thread::get_id())
            co_return fail("ran on the caller's thread");
        if (!ex.target<asio::thread_pool::executor_type>()->running_in_this_thread()) {
            co_return fail("resumed elsewhere");
        }
        co_return ok();
    };
    Status s = start(task(pool, callers.get_executor())).get();
    EXPECT_TRUE(s) << s.error();
}

}  // namespace
}  // namespace corvane::sql
