#include "netcontroller/link/com_reader.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "netcontroller/link/net_controller.h"
#include "platform/tick_count.h"

namespace ecr {

TComReader::TComReader(TNetController& controller) : controller_(controller), frames_(controller.Id()) {}

TComReader::~TComReader() { Stop(); }

void TComReader::Start() {
    if (thread_.joinable()) return;
    silence_base_ = TickCount();
    thread_ = std::thread([this] { Execute(); });
}

void TComReader::Stop() {
    {
        const std::lock_guard lock(stop_lock_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool TComReader::Stopping() {
    const std::lock_guard lock(stop_lock_);
    return stopping_;
}

bool TComReader::Pause(int ms) {
    std::unique_lock lock(stop_lock_);
    return !stop_signal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void TComReader::Execute() {
    while (!Stopping()) {
        try {
            Pass();
            last_error_.clear();
        } catch (const std::exception& e) {
            const std::string text = std::string("Reader Exception: ") + e.what();
            // A port that keeps failing would fill the log with the same line every second.
            if (text != last_error_) controller_.Log(text);
            last_error_ = text;
            if (!Pause(kErrorPauseMs)) return;
        }
    }
}

void TComReader::Pass() {
    // A complete frame already held is handled without waiting; otherwise sleep until bytes
    // come, a keep-alive is due, or 100 ms pass (so that a stop is seen).
    std::uint32_t identifyRestMs = 0;
    if (frames_.ReadyLength(TickCount(), identifyRestMs) == 0) {
        const std::uint32_t silent = TicksSince(silence_base_);
        const std::uint32_t untilKeepAlive = silent >= kKeepAliveMs ? 1 : kKeepAliveMs - silent + 1;
        std::uint32_t wait = std::min<std::uint32_t>(untilKeepAlive, kIdleWaitMs);
        if (identifyRestMs > 0) wait = std::min(wait, identifyRestMs);
        controller_.WaitForInput(static_cast<int>(wait));
    }
    const std::size_t room = frames_.Room();
    const std::size_t got = controller_.ReadQueued(frames_.End(), room);
    if (got > 0) {
        frames_.Appended(got);
        silence_base_ = TickCount();
        controller_.LinkAlive();
    }
    if (TicksSince(silence_base_) > kKeepAliveMs) {
        silence_base_ = TickCount();
        controller_.KeepAlive();
    }
    // Before the frames that came after it: a report given up meanwhile. A late report that
    // can no longer come is ruled out only once everything read has been handled (and the
    // read took all the port held).
    const std::size_t length = frames_.ReadyLength(TickCount(), identifyRestMs);
    controller_.RaiseLinkNotices(length == 0 && identifyRestMs == 0 && got < room);
    if (frames_.Held() == 0) return;
    if (length == 0) {
        frames_.DropIfFullWithoutEnd();
        return;
    }
    controller_.HandleReply(frames_.Take(length));
}

}  // namespace ecr
