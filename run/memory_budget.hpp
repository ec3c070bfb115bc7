// The memory that files read and decoded at once may hold: the ordered pipeline's items and the
// page's reads are charged to one of these.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace mirevolt {

class MemoryBudget {
  public:
    explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // The rule: `bytes` more may be held beside `held` when they fit within `limit`, or when
    // their holder goes first (nothing else held, or the oldest work in flight), which passes
    // the limit alone rather than never running.
    static bool allows(std::uint64_t limit, std::uint64_t held, std::uint64_t bytes, bool first) {
        return first || (held <= limit && bytes <= limit - held);
    }

    // Whether `bytes` more may be held now, by the rule.
    bool allows(std::uint64_t bytes, bool first) const;
    // Holds `bytes` if the rule allows it now; false and nothing held otherwise.
    bool try_hold(std::uint64_t bytes, bool first);
    // Holds `bytes` whatever is held: a caller that found them already in use, and that then
    // waits (in its own way) until allows(0, ...) before it goes on.
    void hold(std::uint64_t bytes);
    void release(std::uint64_t bytes);
    std::uint64_t held() const;
    std::uint64_t limit() const { return limit_; }

    // Bytes held until the charge is dropped.
    class Charge {
      public:
        Charge(MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        ~Charge() { budget_.release(bytes_); }
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;

      private:
        MemoryBudget& budget_;
        std::uint64_t bytes_;
    };

    // Waits until the rule allows `bytes` (first: when nothing else is held), then holds them
    // for as long as the charge lives.
    std::shared_ptr<Charge> take(std::uint64_t bytes);

  private:
    const std::uint64_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t held_ = 0;
};

}  // namespace mirevolt
