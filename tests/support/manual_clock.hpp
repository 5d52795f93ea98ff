// A clock the test moves by hand (framework/clock.hpp): a time limit passes when the
// test says so, however slow the machine is.
//
//   auto clock = std::make_shared<corvane::test::ManualClock>();
//   config.clock = clock;          // the HTTP client's, or PoolOptions::clock
//   clock->advance(61s);
#pragma once

#include <atomic>
#include <chrono>

#include "framework/clock.hpp"

namespace corvane::test {

class ManualClock final : public Clock {
  public:
    time_point now() const override { return start_ + offset_.load(); }
    void advance(std::chrono::steady_clock::duration d) { offset_.store(offset_.load() + d); }

  private:
    time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::duration> offset_{};
};

}  // namespace corvane::test
