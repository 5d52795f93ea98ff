#include <gtest/gtest.h>
#include <sqlite3.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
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
using Clock = std::chrono::steady_clock;
using test::run_blocking;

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

    // Holds a connection for `d`, calling `inside` there first. (Not a coroutine itself:
    // g++ 12 destroys a converted temporary passed to a coroutine parameter twice.)
    static asio::awaitable<Status> hold(std::shared_ptr<Pool> pool, std::chrono::milliseconds d,
                                        std::function<void()> inside = {}) {
        return pool->run([=](sqlite3*) {
            if (inside)
                inside();
            std::this_thread::sleep_for(d);
            return ok();
        });
    }

    std::future<Status> start(asio::awaitable<Status> task) {
        return test::start_task(callers.get_executor(), std::move(task));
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
    std::vector<std::future<Status>> done;
    const auto begin = Clock::now();
    for (int i = 0; i < 25; ++i) {
        done.push_back(start(pool->run([&](sqlite3*) {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(200ms);
            --inside;
            return ok();
        })));
    }
    for (auto& f : done)
        EXPECT_TRUE(f.get());
    const auto took = Clock::now() - begin;
    EXPECT_EQ(most.load(), 10);
    EXPECT_EQ(pool->size(), 10u);
    // Three rounds of ten on one caller thread, not 25 statements one after another.
    EXPECT_LT(took, 2000ms);
}

TEST_F(PoolTest, AcquireTimesOut) {
    PoolOptions options;
    options.max_connections = 1;
    options.acquire_timeout = 300ms;
    auto pool = open(options);
    auto holder = start(hold(pool, 1500ms));
    std::this_thread::sleep_for(50ms);
    const auto begin = Clock::now();
    Status waited = start(hold(pool, 0ms)).get();
    const auto took = Clock::now() - begin;
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), kPoolTimedOut);
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 1000ms);
    EXPECT_TRUE(holder.get());
}

TEST_F(PoolTest, WaitingCallersAreServedInOrder) {
    PoolOptions options;
    options.max_connections = 1;
    auto pool = open(options);
    auto holder = start(hold(pool, 300ms));
    std::this_thread::sleep_for(50ms);
    std::mutex m;
    std::vector<int> order;
    std::vector<std::future<Status>> done;
    for (int i = 0; i < 8; ++i) {
        done.push_back(start(hold(pool, 0ms, [&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
        })));
        std::this_thread::sleep_for(10ms);  // each is queued before the next asks
    }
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
    PoolOptions options;
    options.idle_timeout = 150ms;
    auto pool = open(options);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(pool->size(), 0u);  // none kept open for its own sake

    PoolOptions short_life;
    short_life.max_lifetime = 800ms;
    pool = open(short_life);
    ASSERT_TRUE(start(mark(pool)).get());
    EXPECT_TRUE(start(marked(pool)).get());  // reused while young
    std::this_thread::sleep_for(1000ms);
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
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto holder = start(hold(pool, 0ms, [released] { released.wait(); }));
    auto waiter = start(hold(pool, 0ms));
    EXPECT_EQ(waiter.wait_for(700ms), std::future_status::timeout);
    clock->advance(301ms);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    Status waited = waiter.get();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), kPoolTimedOut);
    release.set_value();
    EXPECT_TRUE(holder.get());
}

TEST_F(PoolTest, IdleAndLifetimeLimitsFollowThePoolsClock) {
    // Polls `done` for up to five seconds of real time.
    auto within = [](auto done) {
        for (int i = 0; i < 500 && !done(); ++i)
            std::this_thread::sleep_for(10ms);
        return done();
    };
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
