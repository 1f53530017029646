#pragma once

// Cuts the bytes the controller sends into its frames: every byte up to and including the
// first 0x00, in a buffer of 256 bytes. The identify reply is the one frame of fixed length
// (12 bytes: the controller's six identification bytes, its flag byte, one more byte, then
// 0C, status, ack, 00), and its flag byte or the byte after it may be 0x00 themselves. Bytes
// that hold the identification before their first 0x00 are read as that reply (with whatever
// noise came before it) once its 12 bytes are there and end as it does; the rest of it is
// awaited at most kIdentifyRestWaitMs, after which the bytes are cut at their first 0x00 as
// usual. The reply is told by what it holds, whether or not one is expected: answers may be
// lost or only slow, and cut short, its first piece would read as a frame of an unknown code
// and reset the register exchange under way.
//
// Plain record without locking: the reader thread alone uses it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ecr::nc {

class NcFrameCutter {
 public:
    static constexpr std::size_t kCapacity = 256;
    static constexpr std::size_t kIdentifyReplyLength = 12;
    static constexpr std::uint32_t kIdentifyRestWaitMs = 50;

    // `identification`: the six bytes of the controller's search reply (empty: none known).
    explicit NcFrameCutter(std::string identification);

    std::size_t Held() const { return count_; }
    std::size_t Room() const { return kCapacity - count_; }
    // Where bytes read go: Room() bytes from here, then Appended with their number.
    std::uint8_t* End() { return buffer_.data() + count_; }
    void Appended(std::size_t count) { count_ += count; }
    void Append(const std::string& bytes);

    // Length of the frame complete at `now` (milliseconds, wrapping), 0 when none is yet;
    // `waitMs` gets how long the rest of an identify reply may still be awaited (0 when none
    // is).
    std::size_t ReadyLength(std::uint32_t now, std::uint32_t& waitMs);
    // Takes the frame of that length off the buffer.
    std::string Take(std::size_t length);
    // A full buffer without any end byte can never complete a frame: it is dropped.
    void DropIfFullWithoutEnd();

 private:
    // Index of the first 0x00 among the held bytes, or kCapacity when there is none.
    std::size_t FrameEnd() const;
    // Where the identification starts among the held bytes at or before `end`, or kCapacity.
    std::size_t IdentificationAt(std::size_t end) const;

    std::string identification_;
    std::array<std::uint8_t, kCapacity> buffer_;
    std::size_t count_ = 0;
    bool awaiting_identify_rest_ = false;
    std::uint32_t identify_rest_base_ = 0;
};

}  // namespace ecr::nc
