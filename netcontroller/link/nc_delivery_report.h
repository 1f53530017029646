#pragma once

// The delivery report of one kind of write to the controller: an OnLine answer (its report
// ends with 0D) or InLine data (14). The controller's report names no register, so a report
// of a kind can only be credited where no more than one write of that kind may still be
// reported. The link keeps it so: a write of a kind goes out only once the report of the
// write of that kind before it has come, or can no longer come. The two kinds never wait for
// each other.
//
// What the controller guarantees about a report: it comes within kReportLimitMs of its
// write, or before the controller's answer to the first reset command written after the
// write, or never. So a report that has not come can no longer come once both hold: that
// time has passed, and the controller has shown that it handled a reset written after the
// write (see CommandAnswers).
//
// A write awaits its report until the report comes, or for kReportWaitMs: then it is given
// up, and its client is told that nobody knows whether the register got the text. The
// request processing may also end the wait when a failure has answered its client (a block
// of the register refused meanwhile). Either way the write is left behind: its report, if it
// comes, is its own (late, answering nobody), and the next write of its kind waits until it
// has come or can no longer come.
//
// Plain record without locking: NcLink keeps it under the controller's lock.

#include <cstdint>

namespace ecr::nc {

class DeliveryReport {
 public:
    // A report not here this long after its write is given up (a report comes within a few
    // hundred ms: the text crosses the register's line in about a quarter of a second at
    // 4800 baud).
    static constexpr std::uint32_t kReportWaitMs = 5000;
    // The longest the controller takes to report a write.
    static constexpr std::uint32_t kReportLimitMs = 10000;
    // Beyond that, for the bytes of a report sent in time to reach the reader.
    static constexpr std::uint32_t kArrivalMarginMs = 500;

    // Awaited: written, its client waits for its report. Raised: its report (or its giving
    // up) is being handled; until that is done nothing of this kind is written, so that no
    // write can slip between the report and the reply it makes. LeftBehind: nobody waits for
    // its report any more, but it may still come.
    enum class Phase : std::uint8_t { None, Awaited, Raised, LeftBehind };

    // `code` is the report's end byte (0x0D or 0x14).
    explicit DeliveryReport(std::uint8_t code) : code_(code) {}

    std::uint8_t Code() const { return code_; }
    Phase phase() const { return phase_; }
    // The register of the write awaited, raised or left behind.
    int Ecr() const { return ecr_; }
    std::uint32_t Number() const { return number_; }
    // A write of this kind may go out now.
    bool Free() const { return phase_ == Phase::None; }
    bool Awaited() const { return phase_ == Phase::Awaited; }
    bool Raised() const { return phase_ == Phase::Raised; }
    bool LeftBehind() const { return phase_ == Phase::LeftBehind; }

    // A write for register `ecr` went out at `now`; `number` names it (never 0).
    void Written(int ecr, std::uint32_t now, std::uint32_t number);
    // The awaited write's report is raised now.
    void Raise() { phase_ = Phase::Raised; }
    // True when the write has awaited its report for kReportWaitMs by `now`.
    bool Overdue(std::uint32_t now) const;
    // The awaited write is given up: its giving up is raised now, and the write is left
    // behind once that is done.
    void GiveUp();
    // Nobody waits for the awaited write's report any more (its client has been answered
    // otherwise); it is left behind at once.
    void LeaveBehind() { phase_ = Phase::LeftBehind; }
    // The raised report (or giving up) is done.
    void Done();
    // The report of the write left behind came: the next write of this kind may go out.
    void LateReportCame() { Clear(); }

    // A reset command numbered `number` was written.
    void ResetWritten(std::uint64_t number);
    // A reset has been written since the write.
    bool ResetSinceWrite() const { return reset_after_ != 0; }
    // The controller has handled every command numbered up to `handledThrough`, and it is
    // `now`: true when the report of the write left behind can no longer come.
    bool RuledOut(std::uint64_t handledThrough, std::uint32_t now) const;
    // Only the controller's answers are missing for RuledOut: its time is over.
    bool TimeOver(std::uint32_t now) const;

    // The register of the write left the mask after the write: its delivery may still be
    // reported, but no answer of that exchange can come.
    void EcrLeftMask(int ecr);
    bool EcrLeftMask() const { return ecr_left_mask_; }

    // Forgets everything (a new search of the controller, or the write's report is over).
    void Clear() { *this = DeliveryReport(code_); }

 private:
    std::uint8_t code_;
    Phase phase_ = Phase::None;
    bool left_behind_when_done_ = false;
    int ecr_ = 0;
    std::uint32_t since_ = 0;
    std::uint32_t number_ = 0;
    bool ecr_left_mask_ = false;
    std::uint64_t reset_after_ = 0;  // number of the first reset written after the write
};

}  // namespace ecr::nc
