/*
 * Emulates a serial controller on a pseudo-terminal: the code under test opens the device side by
 * its path, and a background thread reads the bytes it writes from the master side, parses them
 * into commands, updates the emulated state and writes framed replies back. Tests configure
 * behaviour through the setters, such as silence, NAKs, lost or held replies, noise and queued
 * register answers, and read back a record of received bytes, parsed commands and sent bytes. All
 * state is shared under lock_. write_lock_ is taken before lock_ and keeps whole frames from the
 * test thread and from the reader in one order on the wire. Each change calls Changed so that
 * WaitFor predicates are checked again.
 */
#include "tests/support/controller_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ecr {

namespace {

// Resets the descriptor to -1, so a second call on the same variable does nothing.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Four upper-case hex digits, zero-padded: 0x1234 becomes "1234" and 0x00AB becomes "00AB".
std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

std::string Hex2(std::uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
  return text;
}

// A text command starts with kTextStart and runs up to kOnlEnd ("ONL") or kInlEnd ("INL"); those
// end bytes are also the codes of the replies to text commands.
constexpr std::uint8_t kTextStart = 0x0A;
constexpr std::uint8_t kOnlEnd = 0x0D;
constexpr std::uint8_t kInlEnd = 0x14;

}  // namespace

ControllerEmulator::ControllerEmulator() {
  master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_fd_ < 0 || ::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0) {
    CloseFd(master_fd_);
    throw std::runtime_error(std::string("No pseudo-terminal: ") + std::strerror(errno));
  }
  char name[128];
  if (::ptsname_r(master_fd_, name, sizeof name) != 0) {
    CloseFd(master_fd_);
    throw std::runtime_error("No pseudo-terminal name");
  }
  port_path_ = name;
  // The device side is opened here and switched to raw mode, so bytes pass through the terminal
  // without echo or line processing. If the open fails, construction goes on without raw mode.
  device_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (device_fd_ >= 0) {
    termios raw{};
    if (::tcgetattr(device_fd_, &raw) == 0) {
      ::cfmakeraw(&raw);
      ::tcsetattr(device_fd_, TCSANOW, &raw);
    }
  }
  ::fcntl(master_fd_, F_SETFL, ::fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
  // The wake pipe is the second descriptor Run polls; one byte written to it ends the thread.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    CloseFd(device_fd_);
    CloseFd(master_fd_);
    throw std::runtime_error("No pipe for the emulator");
  }
  wake_read_fd_ = pipe_fds[0];
  wake_write_fd_ = pipe_fds[1];
  // The thread starts last, once every descriptor it uses exists.
  thread_ = std::thread([this] { Run(); });
}

ControllerEmulator::~ControllerEmulator() {
  {
    // Stopping changes_ under the lock ends any pending WaitFor or the 10 ms Sleep in Run.
    const std::lock_guard lock(lock_);
    changes_.Stop();
  }
  const char wake = 1;
  (void)!::write(wake_write_fd_, &wake, 1);
  // The thread is joined before the descriptors close, so Run never polls or reads a closed
  // descriptor.
  thread_.join();
  CloseFd(wake_read_fd_);
  CloseFd(wake_write_fd_);
  CloseFd(device_fd_);
  CloseFd(master_fd_);
}

void ControllerEmulator::CheckEcr(int ecr) {
  if (ecr < 1 || ecr > 16) throw std::out_of_range("register numbers behind the controller are 1..16");
}

void ControllerEmulator::SetIdentity(std::string sixBytes, std::uint8_t flag) {
  // Clearing identify_reply_ makes IDENTIFY answer with the new identity instead of an earlier raw
  // reply.
  if (sixBytes.size() != 6) throw std::invalid_argument("the identification has six bytes");
  const std::lock_guard lock(lock_);
  identity_ = std::move(sixBytes);
  flag_ = flag;
  identify_reply_.clear();
}

void ControllerEmulator::SetIdentifyReply(std::string bytes) {
  const std::lock_guard lock(lock_);
  identify_reply_ = std::move(bytes);
}

void ControllerEmulator::SetSilent(bool silent) {
  const std::lock_guard lock(lock_);
  silent_ = silent;
}

void ControllerEmulator::NakNextDelivery(std::uint8_t code, std::uint8_t status) {
  const std::lock_guard lock(lock_);
  // Keyed by the end byte of a text command (kOnlEnd or kInlEnd). The next such command gets this
  // status with kNak, and its text is not recorded as data.
  nak_next_[code] = status;
}

void ControllerEmulator::HoldDeliveries() {
  const std::lock_guard lock(lock_);
  hold_deliveries_ = true;
}

// Unlike HoldDeliveries, answers to non-text commands are held too.
void ControllerEmulator::HoldAllReplies() {
  const std::lock_guard lock(lock_);
  hold_deliveries_ = true;
  hold_all_ = true;
}

void ControllerEmulator::HoldOnlyDeliveries() {
  const std::lock_guard lock(lock_);
  hold_deliveries_ = true;
  // Deliveries are held, but answers to non-text commands are still sent while reports wait.
  answers_overtake_ = true;
}

void ControllerEmulator::LoseNextAnswer(std::uint8_t code) {
  const std::lock_guard lock(lock_);
  // Counts per command code. ReplyInTurn still runs for the lost answer, so a speed or mask change
  // still takes effect.
  ++lose_answers_[code];
}

void ControllerEmulator::ReleaseDeliveries() { SendHeld(true); }

void ControllerEmulator::DropHeldDeliveries() { SendHeld(false); }

// Resets every hold mode. With reportsToo false, held reports are discarded and only held answers
// go out, in their original order. The write happens after lock_ is released because Write takes
// write_lock_ first.
void ControllerEmulator::SendHeld(bool reportsToo) {
  std::string held;
  {
    const std::lock_guard lock(lock_);
    hold_deliveries_ = false;
    hold_all_ = false;
    answers_overtake_ = false;
    for (const HeldReply& reply : held_) {
      if (reportsToo || !reply.report) held += reply.bytes;
    }
    held_.clear();
    Changed();
  }
  Write(held);
}

// Counts only held reports (replies to text commands), not answers held behind them.
std::size_t ControllerEmulator::HeldDeliveries() const {
  const std::lock_guard lock(lock_);
  return static_cast<std::size_t>(
      std::count_if(held_.begin(), held_.end(), [](const HeldReply& reply) { return reply.report; }));
}

void ControllerEmulator::LoseNextDelivery(std::uint8_t code) {
  const std::lock_guard lock(lock_);
  // Keyed by end byte. The dropped command's text is still recorded and a queued in-line answer is
  // still consumed.
  ++lose_next_[code];
}

void ControllerEmulator::SetNoise(std::string bytes) {
  // A zero byte ends a frame, so noise holding one would split every frame sent after it.
  if (bytes.find('\0') != std::string::npos) throw std::invalid_argument("noise must not end a frame");
  const std::lock_guard lock(lock_);
  noise_ = std::move(bytes);
}

void ControllerEmulator::QueueInLineAnswer(int ecr, std::string answer) {
  CheckEcr(ecr);
  const std::lock_guard lock(lock_);
  // A FIFO per register. The front entry goes out after the acknowledgement of the next
  // acknowledged INL command while that register is current.
  inline_answers_[ecr].push_back(std::move(answer));
}

// The caller holds lock_. Frame layout: noise, prefix, code, status, ack, then a zero byte.
std::string ControllerEmulator::FrameLocked(std::uint8_t code, std::uint8_t status, std::uint8_t ack,
                                            std::string_view prefix) const {
  std::string frame = noise_;
  frame += prefix;
  frame += static_cast<char>(code);
  frame += static_cast<char>(status);
  frame += static_cast<char>(ack);
  frame += '\0';
  return frame;
}

void ControllerEmulator::SendEcrBlock(int ecr, std::string_view block, std::uint8_t status, std::uint8_t ack) {
  CheckEcr(ecr);
  std::string frame;
  {
    const std::lock_guard lock(lock_);
    // Later text commands are credited to this register until RESET or another block.
    current_ecr_ = ecr;
    std::string body(1, static_cast<char>(kTextStart));
    body += block;
    // Register 3 gives code 0x83.
    frame = FrameLocked(static_cast<std::uint8_t>(0x80 + ecr), status, ack, body);
  }
  Write(frame);
}

void ControllerEmulator::SendFrame(std::uint8_t code, std::uint8_t status, std::uint8_t ack, std::string_view prefix) {
  std::string frame;
  {
    const std::lock_guard lock(lock_);
    frame = FrameLocked(code, status, ack, prefix);
  }
  Write(frame);
}

// Sent as given, without noise or framing.
void ControllerEmulator::SendRaw(std::string_view bytes) { Write(bytes); }

void ControllerEmulator::Write(std::string_view bytes) {
  // write_lock_ keeps this frame from interleaving with replies that Run writes, and keeps sent_
  // in wire order.
  const std::lock_guard writing(write_lock_);
  {
    const std::lock_guard lock(lock_);
    sent_.append(bytes);
    Changed();
  }
  WriteToDevice(bytes);
}

void ControllerEmulator::WriteToDevice(std::string_view bytes) {
  // Bytes the terminal cannot take (nobody reads the device side) are lost, as on a wire.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Also reached on a zero-byte write. A wait of one second without room gives up and leaves
      // the rest unwritten.
      pollfd entry{master_fd_, POLLOUT, 0};
      if (::poll(&entry, 1, 1000) <= 0) return;
    }
  }
}

std::uint16_t ControllerEmulator::Mask() const {
  const std::lock_guard lock(lock_);
  return mask_;
}

bool ControllerEmulator::Started() const {
  const std::lock_guard lock(lock_);
  return started_;
}

int ControllerEmulator::Speed() const {
  const std::lock_guard lock(lock_);
  return speed_;
}

std::vector<std::string> ControllerEmulator::InLineData(int ecr) const {
  const std::lock_guard lock(lock_);
  const auto it = inline_data_.find(ecr);
  return it == inline_data_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> ControllerEmulator::OnLineAnswers(int ecr) const {
  const std::lock_guard lock(lock_);
  const auto it = online_answers_.find(ecr);
  return it == online_answers_.end() ? std::vector<std::string>{} : it->second;
}

std::string ControllerEmulator::ReceivedBytes() const {
  const std::lock_guard lock(lock_);
  return received_;
}

std::vector<std::string> ControllerEmulator::ReceivedCommands() const {
  const std::lock_guard lock(lock_);
  std::vector<std::string> texts;
  texts.reserve(commands_.size());
  for (const TimedCommand& c : commands_) texts.push_back(c.text);
  return texts;
}

std::vector<std::string> ControllerEmulator::ReceivedCommandsBesideKeepAlives() const {
  std::vector<std::string> texts = ReceivedCommands();
  // Every IDENTIFY is removed; all other commands keep their order.
  std::erase(texts, "IDENTIFY");
  return texts;
}

std::vector<ControllerEmulator::TimedCommand> ControllerEmulator::ReceivedTimedCommands() const {
  const std::lock_guard lock(lock_);
  return commands_;
}

std::string ControllerEmulator::SentBytes() const {
  const std::lock_guard lock(lock_);
  return sent_;
}

void ControllerEmulator::ClearRecord() {
  // A command on its way belongs to the record before the clearing, not after it.
  (void)WaitUntilAllRead(std::chrono::seconds(10));
  const std::lock_guard lock(lock_);
  // Settings, held replies, queued answers and a partial command are left as they are.
  received_.clear();
  sent_.clear();
  commands_.clear();
  inline_data_.clear();
  online_answers_.clear();
  Changed();
}

bool ControllerEmulator::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
  // The predicates below take lock_ themselves.
  return changes_.WaitFor(lock_, condition, timeout);
}

bool ControllerEmulator::WaitUntilAllRead(std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&] {
        const std::lock_guard lock(lock_);
        int unread = 0;
        // FIONREAD on the master counts bytes written by the device side that are not read yet. A
        // failing ioctl counts as not done, so the wait goes on.
        if (::ioctl(master_fd_, FIONREAD, &unread) != 0) return false;
        // reading_ covers bytes already read into Run's buffer but not yet recorded.
        return !reading_ && unread == 0;
      },
      timeout);
}

bool ControllerEmulator::WaitForCommands(const std::string& text, std::size_t count,
                                         std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&] {
        const std::lock_guard lock(lock_);
        std::size_t seen = 0;
        // Exact text match: count 2 of "START" needs two START commands.
        for (const TimedCommand& c : commands_) seen += c.text == text ? 1 : 0;
        return seen >= count;
      },
      timeout);
}

void ControllerEmulator::Changed() {
  changes_.Changed();
}

// The caller holds lock_. partial_ carries an unfinished command from one read to the next.
void ControllerEmulator::Feed(std::uint8_t byte, std::vector<TimedCommand>& done, Clock::time_point now) {
  received_ += static_cast<char>(byte);
  partial_ += static_cast<char>(byte);
  const auto first = static_cast<std::uint8_t>(partial_[0]);
  std::string text;
  switch (first) {
    case 0x01: text = "SPEED4800"; break;
    case 0x02: text = "SPEED9600"; break;
    case 0x08: text = "START"; break;
    case 0x09: text = "STOP"; break;
    case 0x0B: text = "RESET"; break;
    case 0x0C: text = "IDENTIFY"; break;
    case 0x07:
      // MASK needs its two following bytes: 07 12 34 gives "MASK 1234".
      if (partial_.size() < 3) return;
      text = "MASK " + Hex4(static_cast<std::uint16_t>((static_cast<std::uint8_t>(partial_[1]) << 8) |
                                                       static_cast<std::uint8_t>(partial_[2])));
      break;
    case kTextStart:
      // Text bytes collect until an end byte arrives: 0A 'A' 'B' 14 gives "INL AB", with the start
      // and end bytes stripped.
      if (partial_.size() < 2 || (byte != kOnlEnd && byte != kInlEnd)) return;
      text = (byte == kOnlEnd ? "ONL " : "INL ") + partial_.substr(1, partial_.size() - 2);
      break;
    // Any other first byte is a one-byte STRAY command; ReplyInTurn gives it no reply.
    default: text = "STRAY " + Hex2(first); break;
  }
  done.push_back({now, partial_, text});
  partial_.clear();
}

std::string ControllerEmulator::Reply(const TimedCommand& command) {
  std::string reply = ReplyInTurn(command);
  const auto code = static_cast<std::uint8_t>(command.raw[0]);
  // An empty reply (silent mode) does not use up a lost-answer count.
  if (code != kTextStart && !reply.empty()) {
    if (auto lose = lose_answers_.find(code); lose != lose_answers_.end()) {
      if (--lose->second == 0) lose_answers_.erase(lose);
      return {};
    }
  }
  // A reply waits behind a report held back before it (unless answers overtake reports), or
  // is held itself while all replies are.
  const bool behindHeld = !held_.empty() && !(answers_overtake_ && code != kTextStart);
  // Text replies are held inside ReplyInTurn when deliveries are held; this holds answers, marked
  // as non-reports.
  if (!reply.empty() && code != kTextStart && (hold_all_ || behindHeld)) {
    held_.push_back({std::move(reply), false});
    return {};
  }
  // A text reply queues behind anything already held so that order on the wire is kept.
  if (!reply.empty() && !held_.empty() && code == kTextStart) {
    held_.push_back({std::move(reply), false});
    return {};
  }
  return reply;
}

std::string ControllerEmulator::ReplyInTurn(const TimedCommand& command) {
  const auto code = static_cast<std::uint8_t>(command.raw[0]);
  switch (code) {
    case 0x01:
    case 0x02:
      speed_ = code == 0x01 ? 4800 : 9600;
      // The new speed applies even when silent.
      return silent_ ? std::string() : FrameLocked(code, 1, kAck, {});
    case 0x07:
      mask_ = static_cast<std::uint16_t>((static_cast<std::uint8_t>(command.raw[1]) << 8) |
                                         static_cast<std::uint8_t>(command.raw[2]));
      return silent_ ? std::string() : FrameLocked(code, 1, kAck, {});
    case 0x08:
    case 0x09:
      started_ = code == 0x08;
      return silent_ ? std::string() : FrameLocked(code, 1, kAck, {});
    case 0x0B:
      // With no current register, following text commands are answered but not recorded as data.
      current_ecr_ = 0;
      return silent_ ? std::string() : FrameLocked(code, 1, kAck, {});
    case 0x0C: {
      if (silent_) return {};
      // A raw identify reply replaces the framed identity, flag and 0x01.
      if (!identify_reply_.empty()) return identify_reply_;
      std::string prefix = identity_;
      prefix += static_cast<char>(flag_);
      prefix += '\x01';
      return FrameLocked(code, 1, kAck, prefix);
    }
    case kTextStart: {
      const auto end = static_cast<std::uint8_t>(command.raw.back());
      const std::string text = command.raw.substr(1, command.raw.size() - 2);
      std::uint8_t status = 1;
      std::uint8_t ack = kAck;
      const auto nak = nak_next_.find(end);
      // The NAK entry is used up even in silent mode.
      if (nak != nak_next_.end()) {
        status = nak->second;
        ack = kNak;
        nak_next_.erase(nak);
      }
      const int ecr = current_ecr_;
      if (ack == kAck && ecr != 0) (end == kOnlEnd ? online_answers_ : inline_data_)[ecr].push_back(text);
      if (silent_) return {};
      std::string reply = FrameLocked(end, status, ack, {});
      auto answers = inline_answers_.find(ecr);
      if (end == kInlEnd && ack == kAck && answers != inline_answers_.end() && !answers->second.empty()) {
        std::string body(1, static_cast<char>(kTextStart));
        body += answers->second.front();
        answers->second.erase(answers->second.begin());
        reply += FrameLocked(static_cast<std::uint8_t>(0x80 + ecr), 1, kAck, body);
      }
      if (auto lose = lose_next_.find(end); lose != lose_next_.end()) {
        if (--lose->second == 0) lose_next_.erase(lose);
        return {};
      }
      if (hold_deliveries_) {
        held_.push_back({std::move(reply), true});
        // Wakes waiters on HeldDeliveries.
        Changed();
        return {};
      }
      return reply;
    }
    // STRAY and unknown codes get no reply.
    default: return {};
  }
}

void ControllerEmulator::Run() {
  std::vector<TimedCommand> done;
  for (;;) {
    pollfd entries[2] = {{master_fd_, POLLIN, 0}, {wake_read_fd_, POLLIN, 0}};
    // Waits with no time-out on both the master and the wake pipe.
    const int ready = ::poll(entries, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe, including an error, ends the thread.
    if (entries[1].revents != 0) return;
    if (entries[0].revents == 0) continue;
    {
      const std::lock_guard lock(lock_);
      // Set before the read, so WaitUntilAllRead cannot see an empty terminal while bytes are only
      // in the local buffer.
      reading_ = true;
    }
    std::uint8_t buffer[512];
    const ssize_t n = ::read(master_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      // Nothing after all, or the device side hung up: wait a moment (or the stop), never spin.
      std::unique_lock lock(lock_);
      reading_ = false;
      Changed();
      // Sleep returning false is treated as the stop.
      if (!changes_.Sleep(lock, std::chrono::milliseconds(10))) return;
      continue;
    }
    const auto now = Clock::now();
    std::string replies;
    {
      const std::lock_guard lock(lock_);
      // done is reused for each batch; every command in the batch is answered under one lock, in
      // arrival order.
      done.clear();
      for (ssize_t i = 0; i < n; ++i) Feed(buffer[i], done, now);
      for (const TimedCommand& command : done) replies += Reply(command);
    }
    // A command shows only once its reply is on the wire: a test that waits for the command and
    // then clears the record or reopens the port never meets the reply arriving late.
    const std::lock_guard writing(write_lock_);
    // lock_ is not held while writing, which may wait up to a second for room, so setters and
    // readers are not blocked.
    WriteToDevice(replies);
    const std::lock_guard lock(lock_);
    sent_ += replies;
    commands_.insert(commands_.end(), done.begin(), done.end());
    reading_ = false;
    Changed();
  }
}

}  // namespace ecr
