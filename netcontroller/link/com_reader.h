#pragma once

// The reader thread of the controller link. It alone reads the controller's port: it
// collects bytes in a 256-byte buffer, cuts them into the controller's frames (every byte
// up to and including the first 0x00) and hands each frame, one per pass and in order, to
// the controller, which acts on it and raises its events on this thread. After 5000 ms
// without a byte from the controller it writes the identify command as a keep-alive and
// lowers the link state one step. Each pass first raises the delivery reports that the link
// gives up by then and the kinds of write it frees (see NcLink::Tick and NcLink::TakeNotice).
//
// Frames are cut by an NcFrameCutter, which reads the identify reply whole.
//
// It sleeps in the port's wait for input (at most 100 ms at a time, so that a stop is seen
// soon) and never spins. An error inside a pass is logged as "Reader Exception: " and the
// message; the thread then pauses 1000 ms and goes on.
//
// Threads: constructed, started and stopped by the controller's owner thread; Stop joins.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "netcontroller/link/nc_frame_cutter.h"

namespace ecr {

class TNetController;

class TComReader {
 public:
    static constexpr std::size_t kRxBufferSize = nc::NcFrameCutter::kCapacity;
    static constexpr std::uint32_t kKeepAliveMs = 5000;
    static constexpr int kIdleWaitMs = 100;
    static constexpr int kErrorPauseMs = 1000;

    explicit TComReader(TNetController& controller);
    ~TComReader();  // stops
    TComReader(const TComReader&) = delete;
    TComReader& operator=(const TComReader&) = delete;

    void Start();
    // Asks the thread to end and waits for it (a pass under way finishes first).
    void Stop();

 private:
    void Execute();
    void Pass();
    // Sleeps `ms` unless a stop comes first; false when stopping.
    bool Pause(int ms);
    bool Stopping();

    TNetController& controller_;
    nc::NcFrameCutter frames_;
    std::uint32_t silence_base_ = 0;
    std::string last_error_;  // the last logged error, so that a dead port logs once

    std::mutex stop_lock_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ecr
