// Where the code with a time limit reads the time: the SQLite pool (acquire deadline,
// idle and lifetime limits), the HTTP client (overall deadline, stall limit). Production
// code uses the steady clock; tests pass a clock they move by hand.
//
// The limits still sleep on Asio's steady timers: a component waits at most a short tick
// of real time before it looks at its clock again, so a clock moved by hand is noticed
// within that tick, and the steady clock gives the same moments as before.
#pragma once

#include <chrono>
#include <memory>

namespace corvane {

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    // Callable from any thread.
    virtual time_point now() const = 0;
};

// The process's steady clock, shared.
inline std::shared_ptr<const Clock> steady_clock() {
    struct Steady final : Clock {
        time_point now() const override { return std::chrono::steady_clock::now(); }
    };
    static const auto clock = std::make_shared<const Steady>();
    return clock;
}

}  // namespace corvane
