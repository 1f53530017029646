#pragma once

// The commands written to the controller that it answers (the speed, mask, start, stop,
// reset and identify commands), and how far its answers show that it has handled them.
//
// The controller handles the commands one at a time in the order written and answers them
// in that order, but any answer may be lost on the way, and an answer only slow may still
// come. So an answer with a code is known to belong only to some command of that code not
// yet known handled: at the earliest to the oldest one. Taking it for that one never claims
// more than the controller has done: every command up to it is handled (answered, or its
// answer lost for good, since answers never overtake each other). An answer taken for an
// older command than its own only delays what waits for the later ones; the next answer of
// any code moves on past it.
//
// Plain record without locking: NcLink keeps it under the controller's lock.

#include <cstdint>
#include <deque>

namespace ecr::nc {

class CommandAnswers {
 public:
    // The commands not yet known handled are kept as runs of one code; past this many runs the
    // oldest two merge into a run of any code, which only makes the record slower to move on.
    static constexpr std::size_t kMaxRuns = 512;

    // True for the codes of the commands the controller answers.
    static bool Answered(std::uint8_t code);

    // A command with this code was written; returns its number (1, 2, ...).
    std::uint64_t Written(std::uint8_t code);
    // An answer with this code came (one the record has no command for is ignored).
    void AnswerCame(std::uint8_t code);
    // Every command numbered up to this one is handled; 0 before any is known to be.
    std::uint64_t HandledThrough() const { return handled_through_; }
    // Commands written and not yet known handled.
    std::uint64_t Outstanding() const { return last_written_ - handled_through_; }
    std::uint64_t LastWritten() const { return last_written_; }

 private:
    static constexpr std::uint8_t kAnyCode = 0;
    struct Run {
        std::uint8_t code = kAnyCode;
        std::uint64_t first = 0;  // number of its oldest command
        std::uint64_t count = 0;
    };
    std::deque<Run> runs_;  // oldest first
    std::uint64_t last_written_ = 0;
    std::uint64_t handled_through_ = 0;
};

}  // namespace ecr::nc
