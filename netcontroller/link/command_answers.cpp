#include "netcontroller/link/command_answers.h"

#include "netcontroller/link/nc_commands.h"

namespace ecr::nc {

bool CommandAnswers::Answered(std::uint8_t code) {
    switch (code) {
        case ncSpeed4800:
        case ncSpeed9600:
        case ncSetMask:
        case ncStart:
        case ncStop:
        case ncReset:
        case ncIdentify: return true;
        default: return false;
    }
}

std::uint64_t CommandAnswers::Written(std::uint8_t code) {
    const std::uint64_t number = ++last_written_;
    if (!runs_.empty() && runs_.back().code == code) {
        ++runs_.back().count;
        return number;
    }
    runs_.push_back({code, number, 1});
    if (runs_.size() > kMaxRuns) {
        // Merged, the two oldest runs can only be taken as handled later than they are.
        Run& second = runs_[1];
        second.code = kAnyCode;
        second.count += runs_.front().count;
        second.first = runs_.front().first;
        runs_.pop_front();
    }
    return number;
}

void CommandAnswers::AnswerCame(std::uint8_t code) {
    std::size_t i = 0;
    while (i < runs_.size() && runs_[i].code != code && runs_[i].code != kAnyCode) ++i;
    if (i == runs_.size()) return;
    // The oldest command the answer can belong to: it and everything before it are handled.
    Run& run = runs_[i];
    handled_through_ = run.first;
    ++run.first;
    --run.count;
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(run.count == 0 ? i + 1 : i));
}

}  // namespace ecr::nc
