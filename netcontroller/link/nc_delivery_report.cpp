/*
 * Takes one kind's report through None, Awaited, Raised and LeftBehind. Written restarts the
 * record, and GiveUp followed by Done carries a given-up write on to LeftBehind. RuledOut frees
 * the kind once the time limit has passed and a reset written after the write is known handled.
 */
#include "netcontroller/link/nc_delivery_report.h"

#include "platform/tick_count.h"

namespace ecr::nc {

void DeliveryReport::Written(int ecr, std::uint32_t now, std::uint32_t number) {
    Clear();
    phase_ = Phase::Awaited;
    ecr_ = ecr;
    since_ = now;
    number_ = number;
}

bool DeliveryReport::Overdue(std::uint32_t now) const {
    return phase_ == Phase::Awaited && ElapsedTicks(since_, now) >= kReportWaitMs;
}

void DeliveryReport::GiveUp() {
    phase_ = Phase::Raised;
    left_behind_when_done_ = true;
}

void DeliveryReport::Done() {
    if (phase_ != Phase::Raised) return;
    if (left_behind_when_done_) {
        phase_ = Phase::LeftBehind;
        left_behind_when_done_ = false;
    } else {
        Clear();
    }
}

void DeliveryReport::ResetWritten(std::uint64_t number) {
    // Only the first reset after the write is recorded; later resets leave reset_after_ as it is.
    if (phase_ != Phase::None && reset_after_ == 0) reset_after_ = number;
}

bool DeliveryReport::TimeOver(std::uint32_t now) const {
    // For example, a write at tick 1000 has its time over from tick 11500.
    return ElapsedTicks(since_, now) >= kReportLimitMs + kArrivalMarginMs;
}

bool DeliveryReport::RuledOut(std::uint64_t handledThrough, std::uint32_t now) const {
    return phase_ == Phase::LeftBehind && reset_after_ != 0 && handledThrough >= reset_after_ && TimeOver(now);
}

void DeliveryReport::EcrLeftMask(int ecr) {
    if (phase_ != Phase::None && ecr_ == ecr) ecr_left_mask_ = true;
}

}  // namespace ecr::nc
