/*
 * Collects port bytes and cuts them into frames at the first zero byte. The exception is an
 * identify reply, which may hold zeros inside it: it is taken whole by its fixed length when the
 * identification string appears at or before that zero. ReadyLength gives the next frame's length
 * (0 while none is ready), Take removes the frame, and DropIfFullWithoutEnd empties a full buffer
 * that holds no zero.
 */
#include "netcontroller/link/nc_frame_cutter.h"

#include <algorithm>
#include <cstring>

namespace ecr::nc {

NcFrameCutter::NcFrameCutter(std::string identification) : identification_(std::move(identification)) {
    buffer_.fill(0xAA);
}

void NcFrameCutter::Append(const std::string& bytes) {
    const std::size_t n = std::min(bytes.size(), Room());
    std::memcpy(End(), bytes.data(), n);
    Appended(n);
}

std::size_t NcFrameCutter::FrameEnd() const {
    const auto begin = buffer_.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(count_);
    const auto zero = std::find(begin, end, std::uint8_t{0});
    // kCapacity stands for no zero among the held bytes.
    return zero == end ? kCapacity : static_cast<std::size_t>(zero - begin);
}

std::size_t NcFrameCutter::IdentificationAt(std::size_t end) const {
    const std::size_t length = identification_.size();
    // An empty identification never matches, so cutting falls back to plain zero ends.
    if (length == 0) return kCapacity;
    // The identification must start no later than the zero; otherwise that zero ends an ordinary
    // frame before it.
    for (std::size_t k = 0; k <= end && k + length <= count_; ++k) {
        if (std::memcmp(buffer_.data() + k, identification_.data(), length) == 0) return k;
    }
    return kCapacity;
}

std::size_t NcFrameCutter::ReadyLength(std::uint32_t now, std::uint32_t& waitMs) {
    waitMs = 0;
    const std::size_t p = FrameEnd();
    if (p == kCapacity) return 0;
    constexpr std::size_t kCodeAt = 8;
    const std::size_t k = IdentificationAt(p);
    // This holds only when the zero falls inside the span an identify reply starting at k would
    // cover.
    if (k != kCapacity && p < k + kIdentifyReplyLength) {
        if (count_ >= k + kIdentifyReplyLength) {
            const bool identifyReply =
                buffer_[k + kCodeAt] == 0x0C && buffer_[k + kIdentifyReplyLength - 1] == 0;
            // The code byte at offset 8 and the final zero must both match; otherwise the plain
            // frame up to the first zero is taken.
            return identifyReply ? k + kIdentifyReplyLength : p + 1;
        }
        // The wait starts at the first call that sees an incomplete reply and keeps that base
        // across calls until Take.
        if (!awaiting_identify_rest_) {
            awaiting_identify_rest_ = true;
            identify_rest_base_ = now;
        }
        // Unsigned subtraction keeps the elapsed time right across a wraparound of the tick
        // counter.
        const std::uint32_t waited = now - identify_rest_base_;
        if (waited < kIdentifyRestWaitMs) {
            // The caller sleeps no longer than the rest of the wait; once the wait has run out,
            // the bytes up to the zero go out as an ordinary frame.
            waitMs = kIdentifyRestWaitMs - waited;
            return 0;
        }
    }
    return p + 1;
}

std::string NcFrameCutter::Take(std::size_t length) {
    // Each frame taken ends any wait for an identify reply, so the next frame's wait starts
    // afresh.
    awaiting_identify_rest_ = false;
    const std::string frame(reinterpret_cast<const char*>(buffer_.data()), length);
    // memmove is needed because the remaining bytes overlap their new place at the start of the
    // buffer.
    std::memmove(buffer_.data(), buffer_.data() + length, count_ - length);
    count_ -= length;
    return frame;
}

void NcFrameCutter::DropIfFullWithoutEnd() {
    // A full buffer with no zero can never yield a frame, so it is emptied to let reading go on.
    if (count_ == kCapacity && FrameEnd() == kCapacity) count_ = 0;
}

}  // namespace ecr::nc
