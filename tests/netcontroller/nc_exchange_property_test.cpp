// The controller link and the request processing together, played with random sequences of
// client requests (opens, answers, holds, finishes, cancels, SET 5 commands, sale lines,
// closes and disconnects on two registers) and of everything the controller's contract
// allows, against a model of the controller written from that contract:
//
// - it handles the PC's commands one at a time in the order written and answers them (speed,
//   mask, start, stop, reset, identify) in that order, whenever it chooses: at once, or after
//   holding them back for a long while as register blocks pass;
// - a delivery report comes after its write, at any moment, also after the answers to later
//   commands, but only within 10 s of its write or before the answer to the first reset
//   written after it; or it never comes;
// - every frame on the way to the PC may be lost, cut (only its head or only its tail
//   arrives) or preceded by noise (bytes before it, or a frame under 3 bytes), the answers to
//   resets and identify commands as much as reports and blocks;
// - it may fall silent for any time, longer than the keep-alive, and answer again; register
//   blocks come between any two frames, and a register whose InLine data was delivered
//   answers with its next block.
//
// The one combination left out is where a cut frame's head and another frame's tail (or a
// frame under 3 bytes) would together make a frame of neither: the bytes that a cut leaves
// are followed by a whole frame.
//
// Invariants, checked at every step:
// - a client hears 0 for an answer, a sale line or a SET 5 command only when its own write's
//   report was an ACK that reached the PC after that write;
// - no client hears a code that another write's report caused: a refusal's code is that of
//   its own write's refusal, 15 is heard only while its own report had not come (or for its
//   own refusal with an extended status);
// - what belongs to a request (its text, the register's answer to it) reaches only the client
//   that made it, on its SET, and at most once (an answer whose data's delivery report was lost
//   on the line is, to the link, a block of the register's own);
// - no request's text is written to the controller twice, unless the controller refused the
//   InLine data before (it never reached the register);
// - nothing of the other kind waits for a report: a write is refused for a report only while
//   a write of its own kind has a report that has not come;
// - the link never holds an open offer or announcement that nobody is asked to serve.
// At the end the controller answers everything and loses nothing, time passes and the
// registers keep asking: within the contract's bounds every queued SET 5 command and sale
// line is written or answered, no write waits for the link any more, and every request that was
// written is answered exactly once, unless its client left, the controller refused it back
// into its queue, or its register's InLine answer was lost on the line.

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/log_file.h"
#include "netcontroller/link/com_reader.h"
#include "netcontroller/link/nc_frame_cutter.h"
#include "netcontroller/link/nc_link.h"
#include "netcontroller/nc_message_header.h"
#include "netcontroller/requests/nc_request_engine.h"
#include "netcontroller/server/nc_server_settings.h"
#include "server/client_sender.h"
#include "tests/netcontroller/nc_request_fixture.h"
#include "tests/support/printable_bytes.h"
#include "tests/support/temp_dir.h"

namespace ecr::test {
namespace {

constexpr int kRegisters = 2;
constexpr int kClients = 3;
constexpr std::uint8_t kOnl = nc::kOnLineReportCode;
constexpr std::uint8_t kInl = nc::kInLineReportCode;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint32_t kKeepAliveMs = TComReader::kKeepAliveMs;
// The contract: a report comes within this long of its write, or before the answer to the
// first reset written after it.
constexpr std::uint32_t kReportLimitMs = 10000;
// The reader passes: what the link does in time happens at least this often.
constexpr std::uint32_t kPassMs = 100;
// The end of a sequence: the controller answers everything, and the registers ask once a
// second for what their clients queued, one request at a time; by this time all of it has
// gone: 10.5 s for a report left behind to be ruled out, then a few rounds for a register's
// SET 5 command, its answer and its sale line, one after another.
constexpr int kDrainSeconds = 30;
constexpr int kServedWithinSeconds = 16;
const std::string kIdentification = "NC0001";

// "T<N>;" (a request's text) or "A<N>;" (a register's answer to request N) inside `text`: N,
// else -1. (Upper case: the code table keeps it as it is both ways.)
int TagIn(const std::string& text, char mark) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != mark) continue;
    std::size_t j = i + 1;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i + 1 && j < text.size() && text[j] == ';') return std::stoi(text.substr(i + 1, j - i - 1));
  }
  return -1;
}

std::string Frame(std::uint8_t code, std::uint8_t status, std::uint8_t ack, const std::string& prefix = {}) {
  return prefix + static_cast<char>(code) + static_cast<char>(status) + static_cast<char>(ack) + '\0';
}

// What befalls a frame on its way to the PC.
struct Mangle {
  enum class Kind { Whole, Lost, HeadOnly, TailOnly, NoiseBefore, ShortFrameBefore };
  Kind kind = Kind::Whole;
  int size = 1;  // bytes kept by a cut, or of noise
  std::uint8_t noise = 0x55;
};

rc::Gen<Mangle> AnyMangle() {
  return rc::gen::apply(
      [](int choice, int size, std::uint8_t noise) {
        Mangle mangle;
        // Mostly whole.
        static constexpr Mangle::Kind kKinds[] = {Mangle::Kind::Whole,    Mangle::Kind::Whole,    Mangle::Kind::Whole,
                                                  Mangle::Kind::Whole,    Mangle::Kind::Whole,    Mangle::Kind::Whole,
                                                  Mangle::Kind::Lost,     Mangle::Kind::HeadOnly, Mangle::Kind::TailOnly,
                                                  Mangle::Kind::NoiseBefore, Mangle::Kind::ShortFrameBefore};
        mangle.kind = kKinds[choice];
        mangle.size = size;
        mangle.noise = noise;
        return mangle;
      },
      rc::gen::inRange(0, 11), rc::gen::inRange(1, 13), rc::gen::element<std::uint8_t>(0x55, 0x41, 0x0D, 0x14, 0x06, 0xFF));
}

const char* MangleText(const Mangle& mangle) {
  switch (mangle.kind) {
    case Mangle::Kind::Whole: return "";
    case Mangle::Kind::Lost: return " (lost)";
    case Mangle::Kind::HeadOnly: return " (only its head)";
    case Mangle::Kind::TailOnly: return " (only its tail)";
    case Mangle::Kind::NoiseBefore: return " (noise before)";
    case Mangle::Kind::ShortFrameBefore: return " (a short frame before)";
  }
  return "";
}

class Rig;

// The request processing's commands carried out by the link, as the server's are; a refusal
// for a report due is checked against what the controller has reported.
class LinkCommands : public nc::ControllerCommands {
 public:
  LinkCommands(nc::NcLink& link, Rig& rig) : link_(link), rig_(rig) {}
  bool AddEcr(int ecr) override { return link_.AddEcr(ecr); }
  bool RemoveEcr(int ecr) override { return link_.RemoveEcr(ecr); }
  void SendStart() override { link_.SendStart(); }
  void SendStop() override { link_.SendStop(); }
  int SendReset() override {
    link_.SendReset();
    return 0;
  }
  bool ResetExchangeOf(int ecr) override { return link_.ResetExchangeOf(ecr); }
  int SendOnlAnswer(int ecr, std::string_view text) override;
  int SendInlData(int ecr, std::string_view text) override;
  void ReportHandled() override { link_.ReportHandled(); }
  std::uint8_t ReportInHand() override { return link_.ReportInHand(); }
  void ForgetReport(int ecr, std::uint8_t code) override { link_.ForgetReport(ecr, code); }

 private:
  nc::NcLink& link_;
  Rig& rig_;
};

class Rig : public ClientSender {
 public:
  Rig() {
    log_.Open();
    link_.SetPortOpen(true);
    engine_.ClearPendingExchangeAndStart();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // ---- the clients ----------------------------------------------------------------------
  void Open(int client, int ecr, int setNo) { Send(client, setNo, 1, ecr, {}); }
  void Close(int client, int ecr, int setNo) {
    if (engine_.SessionSnapshot(ecr).Slot(setNo).ClientId == client) LeaveRequests(client, ecr, setNo);
    Send(client, setNo, 2, ecr, {});
  }
  void Disconnect(int client) {
    LeaveRequests(client, 0, 0);
    ++epoch_[client];
    engine_.ClientDisconnected(static_cast<std::int16_t>(client));
  }
  // A request with a text of its own ("T<N>;"): an answer to an offer, a SET 5 command, or
  // the name of a sale line on SET 13.
  void Tagged(int client, int ecr, int setNo, int command) {
    const int tag = ++last_tag_;
    requests_[tag] = {client, epoch_[client], ecr, setNo, command};
    const std::string text = "T" + std::to_string(tag) + ";";
    Send(client, setNo, command, ecr, setNo == 13 ? "1;" + text + "1;1;1;1;1;" : text);
  }
  void Plain(int client, int ecr, int setNo, int command) { Send(client, setNo, command, ecr, {}); }

  // ---- the registers behind the controller ------------------------------------------------
  // Register ecr's block, with ACK or refused; a register whose InLine data was delivered
  // sends its answer instead. Only registers in the controller's mask are heard.
  void Block(int ecr, const std::string& block, const Mangle& mangle, std::uint8_t status = 1) {
    if (!InMask(ecr)) return;
    std::string text = block;
    last_block_at_[ecr] = commands_.size();
    last_sender_ = ecr;
    if (const auto due = answer_due_.find(ecr); due != answer_due_.end()) {
      text = "A" + std::to_string(due->second) + ";";
      // Lost or cut on the line, the answer is gone; the register does not send it again.
      if (mangle.kind != Mangle::Kind::Whole && mangle.kind != Mangle::Kind::NoiseBefore &&
          mangle.kind != Mangle::Kind::ShortFrameBefore) {
        requests_[due->second].answerLost = true;
      }
      answer_due_.erase(due);
    }
    last_block_[ecr] = text;
    Send(Frame(static_cast<std::uint8_t>(0x80 + ecr), status, status == 1 ? kAck : kNak, "\x0A" + text), mangle);
  }
  void Announce(int ecr, const Mangle& mangle) { Block(ecr, "1234567", mangle); }
  void Offer(int ecr, int setNo, bool repeat, const Mangle& mangle) {
    int& exchange = exchange_no_[ecr];
    if (!repeat) ++exchange;
    const std::string head = std::to_string(ecr) + ";" + std::to_string(exchange) + ";";
    Block(ecr, setNo == 9 ? head + "9;a;b;5;" : head + "4;a;b;c;d;", mangle);
  }
  void AskForSale(int ecr, const Mangle& mangle) {
    Block(ecr, std::to_string(ecr) + ";" + std::to_string(++exchange_no_[ecr]) + ";5;s;", mangle);
  }
  void Notify(int ecr, const Mangle& mangle) {
    Block(ecr, std::to_string(ecr) + ";" + std::to_string(++exchange_no_[ecr]) + ";0;n;", mangle);
  }
  void Noise(bool unknownCode) { Send(unknownCode ? Frame(0x55, 1, kAck) : std::string(1, '\0'), {}); }

  // ---- the controller ---------------------------------------------------------------------
  // It answers the next `count` commands it has not answered yet, in order (the identify
  // command with `flag`); the first answer meets `mangle`.
  void AnswerCommands(int count, std::uint8_t flag, const Mangle& mangle) {
    bool first = true;
    // By index: what the link writes meanwhile joins the commands.
    for (std::size_t i = 0; i < commands_.size() && count > 0; ++i) {
      if (commands_[i].text || commands_[i].answered) continue;
      commands_[i].answered = true;
      --count;
      const std::uint8_t code = commands_[i].code;
      const std::string answer = code == 0x0C ? Frame(0x0C, 1, kAck, kIdentification + static_cast<char>(flag) + '\x01')
                                              : Frame(code, 1, kAck);
      Send(answer, first ? mangle : Mangle{});
      first = false;
    }
  }
  // The oldest write of this kind whose report has not been sent and still may be: its report
  // comes now, ACK (status 1) or refused with `status`, meeting `mangle` on the way; or it
  // will never come.
  void Report(std::uint8_t code, std::uint8_t status, bool never, const Mangle& mangle) {
    for (std::size_t i = 0; i < writes_.size(); ++i) {
      Write& write = writes_[i];
      if (write.code != code || write.sent || write.never || !ReportMayCome(write)) continue;
      if (never) {
        write.never = true;
        trace_ += "  the report of " + write.text + " never comes\n";
        return;
      }
      SendReport(i, status, mangle);
      return;
    }
  }
  // Time passes, as the reader sees it: a pass at least every 100 ms, the keep-alive after
  // five seconds without a byte.
  void AdvanceClock(std::uint32_t ms) {
    trace_ += "  " + std::to_string(ms) + " ms\n";
    while (ms > 0) {
      const std::uint32_t step = std::min(ms, kPassMs);
      now_ += step;
      ms -= step;
      if (now_ - last_byte_ > kKeepAliveMs) {
        last_byte_ = now_;
        ++keep_alives_;
        link_.SendIdentify();
      }
      ReaderPasses();
    }
  }

  // The end: the controller answers every command and sends every report it still may, all
  // whole; time passes and the registers keep asking for what their clients queued.
  void Drain() {
    trace_ += "  -- the controller answers everything from now on --\n";
    keep_alives_before_drain_ = keep_alives_;
    for (int round = 0; round < kDrainSeconds; ++round) {
      SendEverything();
      // Within the contract's bounds: a report left behind can no longer come 10 s after its
      // write once a reset written since is answered; the registers ask once a second.
      if (round == kServedWithinSeconds) CheckQueuedRequestsServed();
      // A register whose offer waits for its client's answer sends nothing else: the client
      // ends the exchange.
      const nc::PendingExchange pending = engine_.PendingExchangeSnapshot();
      if (pending.Ecr != 0 && pending.Set != 13) {
        const std::int16_t owner = engine_.SessionSnapshot(pending.Ecr).Slot(pending.Set).ClientId;
        if (owner != 0) Plain(owner, pending.Ecr, pending.Set, 5);
      }
      // Each register sends one block a round: a register whose exchange the PC has not ended
      // (no reset since its block) repeats that block; otherwise it asks for what is queued.
      for (int ecr = 1; ecr <= kRegisters; ++ecr) {
        const nc::EcrSession session = engine_.SessionSnapshot(ecr);
        if (answer_due_.count(ecr) != 0) {
          Block(ecr, {}, {});
        } else if (ExchangeOpen(ecr)) {
          Block(ecr, last_block_[ecr], {});
        } else if (session.Slot(5).State == nc::kSlotQueued) {
          Announce(ecr, {});
        } else if (session.Slot(13).State == nc::kSlotQueued) {
          AskForSale(ecr, {});
        }
        AnswerCommands(1 << 20, 1, {});
      }
      AdvanceClock(1000);
    }
    SendEverything();
  }

  // Every answer owed, and every report that may still come, whole.
  void SendEverything() {
    AnswerCommands(1 << 20, 1, {});
    for (std::size_t i = 0; i < writes_.size(); ++i) {
      if (!writes_[i].sent && !writes_[i].never && ReportMayCome(writes_[i])) SendReport(i, 1, {});
    }
  }

  // ---- invariants -------------------------------------------------------------------------
  void CheckQueuedRequestsServed() {
    if (engine_.WaitingWriteSnapshot().Ecr != 0) Violation("a write still waits for the link");
    for (int ecr = 1; ecr <= kRegisters; ++ecr) {
      const nc::EcrSession session = engine_.SessionSnapshot(ecr);
      for (const int setNo : {5, 13}) {
        if (session.Slot(setNo).ClientId != 0 && session.Slot(setNo).State == nc::kSlotQueued) {
          Violation("register " + std::to_string(ecr) + "'s SET " + std::to_string(setNo) +
                    " request stays queued while its register asks for it");
        }
      }
    }
  }

  // (A kind may stay held back where nothing asks to write it, for want of a reset since the
  // write left behind; the next write of it ends its exchange with that reset.)
  void CheckAfterDrain() {
    CheckQueuedRequestsServed();
    // Each written request whose client stayed is answered exactly once, unless the
    // controller refused it back into its queue.
    for (const auto& [tag, request] : requests_) {
      const Write* last = LastWriteOf(tag);
      if (last == nullptr || request.left || request.answerLost) continue;
      const bool requeued = last->code == kInl && last->reached && last->status != 1 && RefusedIntoQueue(last->status);
      if (requeued) continue;
      if (request.replies != 1) {
        Violation("request " + std::to_string(tag) + " was written and answered " + std::to_string(request.replies) +
                  " times");
      }
    }
  }

  void CheckState() {
    for (const std::uint8_t code : {kOnl, kInl}) {
      if (link_.ReportDue(code) && !ReportUnreached(code)) {
        Violation(std::string("the link holds back ") + KindName(code) + " though every report of that kind has come");
      }
    }
    const nc::PendingExchange waiting = engine_.WaitingWriteSnapshot();
    if (waiting.Ecr != 0) {
      const std::uint8_t code = waiting.Set == 5 ? kInl : kOnl;
      if (!link_.ReportDue(code)) {
        Violation("register " + std::to_string(waiting.Ecr) + "'s write waits while the link is free");
      }
      if (engine_.SessionSnapshot(waiting.Ecr).Slot(waiting.Set).ClientId == 0) {
        Violation("register " + std::to_string(waiting.Ecr) + "'s write waits for a SET nobody holds");
      }
    }
    const nc::PendingExchange pending = engine_.PendingExchangeSnapshot();
    // A sale exchange marks SET 13 as its own whoever holds it; it waits for no answer.
    if (pending.Ecr != 0 && pending.Set != 13 && engine_.SessionSnapshot(pending.Ecr).Slot(pending.Set).ClientId == 0) {
      Violation("register " + std::to_string(pending.Ecr) + " waits for an answer on a SET nobody holds");
    }
    const int current = link_.CurrentEcr();
    const std::uint8_t state = link_.NcState();
    if ((state == 1 || state == 4) && pending.Ecr != current && waiting.Ecr != current) {
      Violation("the link holds register " + std::to_string(current) + "'s open exchange (state " +
                std::to_string(state) + ") that nobody serves");
    }
  }

  void Violation(const std::string& what) {
    if (violations_.empty()) violations_ = what + "\nafter:\n" + trace_;
  }
  const std::string& Violations() const { return violations_; }

  // What a sequence got to, for the distribution RapidCheck shows.
  void Classify() const {
    int successes = 0, failures = 0, late = 0;
    for (const auto& [tag, request] : requests_) {
      successes += request.successes;
      failures += request.replies - request.successes;
    }
    for (const Write& write : writes_) late += write.reachedLate ? 1 : 0;
    RC_CLASSIFY(!writes_.empty(), "a text written");
    RC_CLASSIFY(successes > 0, "a write answered 0");
    RC_CLASSIFY(failures > 0, "a write answered with a failure");
    RC_CLASSIFY(refused_for_report_ > 0, "a write waited for a report");
    RC_CLASSIFY(late > 0, "a report came after its give-up");
    RC_CLASSIFY(mangled_ > 0, "a frame lost or cut");
    RC_CLASSIFY(keep_alives_before_drain_ > 0, "a keep-alive");
  }

  // ---- what the request processing sends ------------------------------------------------
  void SendData(std::uint16_t ID, std::string_view Data) override {
    const nc::RequestHeader header = nc::UnpackRequestHeader(Data);
    const std::string who = "to " + std::to_string(ID) + ": " + std::to_string(header.SetNo) + "/" +
                            std::to_string(header.Command) + "/" + std::to_string(header.LogNo) + " err " +
                            std::to_string(header.Fifth) + " [" + header.Body + "]";
    trace_ += "  " + who + "\n";
    for (const char mark : {'T', 'A'}) {
      const int tag = TagIn(header.Body, mark);
      if (tag < 0) continue;
      const auto found = requests_.find(tag);
      if (found == requests_.end()) {
        Violation(who + " carries an unknown request");
        continue;
      }
      // With its data's delivery report lost, the register's answer is to the link a block of
      // the register's own, which it passes on as such: it cannot tell the two apart.
      const Write* write = LastWriteOf(tag);
      if (mark == 'A' && (write == nullptr || !write->reached)) continue;
      Request& request = found->second;
      ++request.replies;
      if (ID != request.client || epoch_[request.client] != request.epoch || header.SetNo != request.setNo ||
          header.LogNo != request.ecr || header.Command != request.command) {
        Violation(who + " belongs to request " + std::to_string(tag) + " of client " + std::to_string(request.client));
      }
      if (request.replies > 1) Violation(who + ": request " + std::to_string(tag) + " answered twice");
      CheckCode(who, tag, header.Fifth);
      if (header.Fifth == 0) ++request.successes;
    }
  }

  // ---- what the link writes to the controller -------------------------------------------
  void Written(std::string_view bytes) {
    if (bytes.empty()) return;
    trace_ += "  PC: " + support::Printable(bytes) + "\n";
    const auto code = static_cast<std::uint8_t>(bytes[0]);
    if (code == 0x07) {
      mask_ = static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[1]) << 8) | static_cast<std::uint8_t>(bytes[2]));
      // A register taken out of the mask ends its exchange: it will not answer InLine data
      // written to it before.
      for (Write& write : writes_) {
        if (!InMask(write.ecr)) write.answerForgotten = true;
      }
      std::erase_if(answer_due_, [&](const auto& due) { return !InMask(due.first); });
    }
    if (code != 0x0A) {
      if (nc::CommandAnswers::Answered(code)) commands_.push_back({code, false, false});
      return;
    }
    Write write;
    write.code = static_cast<std::uint8_t>(bytes.back());
    write.ecr = link_.CurrentEcr();
    write.text = std::string(bytes.substr(1, bytes.size() - 2));
    write.tag = TagIn(write.text, 'T');
    write.at = now_;
    write.command = commands_.size();
    commands_.push_back({0x0A, true, false});
    if (write.ecr == 0) Violation("text written without a register's exchange: " + write.text);
    if (write.tag >= 0) {
      for (const Write& earlier : writes_) {
        if (earlier.tag != write.tag) continue;
        const bool refused = earlier.code == kInl && earlier.reached && earlier.status != 1 && RefusedIntoQueue(earlier.status);
        if (!refused) Violation("request " + std::to_string(write.tag) + " written twice: " + write.text);
      }
    }
    writes_.push_back(write);
  }

  // A write refused for a report due: a write of its kind has a report that has not come.
  void CheckRefusedForReport(std::uint8_t code, int ecr) {
    ++refused_for_report_;
    if (!ReportUnreached(code)) {
      Violation("register " + std::to_string(ecr) + "'s " + KindName(code) + " held back for a report that has come");
    }
  }
  std::size_t CommandsWritten() const { return commands_.size(); }

 private:
  struct Command {
    std::uint8_t code = 0;
    bool text = false;
    bool answered = false;  // its answer has left the controller
  };
  struct Write {
    std::uint8_t code = 0;
    int ecr = 0;
    std::string text;
    int tag = -1;
    std::uint32_t at = 0;
    std::size_t command = 0;  // its place among the commands
    bool sent = false;        // its report left the controller
    bool never = false;       // it never will
    std::uint8_t status = 1;
    bool reached = false;  // the report came to the link
    bool reachedLate = false;
    bool answerForgotten = false;  // its register left the mask after it was written
  };
  struct Request {
    int client = 0;
    int epoch = 0;
    int ecr = 0;
    int setNo = 0;
    int command = 0;
    bool left = false;  // its client closed the SET or went since
    bool answerLost = false;  // the register's InLine answer to it was lost on the line
    int replies = 0;
    int successes = 0;
  };

  static const char* KindName(std::uint8_t code) { return code == kOnl ? "answers" : "InLine data"; }
  bool InMask(int ecr) const { return ecr >= 1 && (mask_ & (1u << (ecr - 1))) != 0; }
  static bool RefusedIntoQueue(std::uint8_t status) { return status == 8 || (status >= 17 && status <= 24); }

  // The contract: a report comes within 10 s of its write, or before the answer to the first
  // reset written after it.
  bool ReportMayCome(const Write& write) const {
    if (now_ - write.at <= kReportLimitMs) return true;
    for (std::size_t i = write.command + 1; i < commands_.size(); ++i) {
      if (commands_[i].code == 0x0B) return !commands_[i].answered;
    }
    return true;
  }

  // The register's last block began an exchange that the PC has not ended with a reset, and
  // no other register has spoken since.
  bool ExchangeOpen(int ecr) const {
    const auto at = last_block_at_.find(ecr);
    if (at == last_block_at_.end() || last_sender_ != ecr) return false;
    return std::none_of(commands_.begin() + static_cast<std::ptrdiff_t>(at->second), commands_.end(),
                        [](const Command& command) { return command.code == 0x0B; });
  }

  bool ReportUnreached(std::uint8_t code) const {
    return std::any_of(writes_.begin(), writes_.end(), [&](const Write& write) { return write.code == code && !write.reached; });
  }

  const Write* LastWriteOf(int tag) const {
    for (auto it = writes_.rbegin(); it != writes_.rend(); ++it) {
      if (it->tag == tag) return &*it;
    }
    return nullptr;
  }

  // The code a client hears for request `tag` must come from its own write.
  void CheckCode(const std::string& who, int tag, std::uint8_t code) {
    const Write* write = LastWriteOf(tag);
    const bool reached = write != nullptr && write->reached;
    const std::uint8_t status = reached ? write->status : 0;
    switch (code) {
      case 0:
        if (!reached || status != 1) Violation(who + ": 0 without an ACK of its own write");
        return;
      case 15:
        if (write == nullptr || (reached && !(status >= 17 && status <= 24))) {
          Violation(who + ": 15 though its own write's report came otherwise");
        }
        return;
      case 17:
        if (!reached || (status != 8 && status != 244)) Violation(who + ": 17 without its own write's refusal");
        return;
      case 9:
        if (!reached || status != 245) Violation(who + ": 9 without its own write's refusal");
        return;
      case 255:
        if (!reached || status == 1) Violation(who + ": 255 without its own write's refusal");
        return;
      case 16:
        if (reached && status != 1) Violation(who + ": 16 for a write whose refusal came");
        return;
      default: return;
    }
  }

  void LeaveRequests(int client, int ecr, int setNo) {
    for (auto& [tag, request] : requests_) {
      if (request.client == client && (ecr == 0 || (request.ecr == ecr && request.setNo == setNo))) request.left = true;
    }
  }

  void Send(int client, int setNo, int command, int ecr, const std::string& payload) {
    trace_ += "  client " + std::to_string(client) + ": " + std::to_string(setNo) + "/" + std::to_string(command) +
              "/" + std::to_string(ecr) + " [" + payload + "]\n";
    engine_.HandleClientMessage(static_cast<std::int16_t>(client), test::Request(setNo, command, ecr, payload));
  }

  void SendReport(std::size_t index, std::uint8_t status, const Mangle& mangle) {
    Write& write = writes_[index];
    write.sent = true;
    write.status = status;
    // The register got the data: its next block is its answer, whatever the line does to the
    // report.
    if (write.code == kInl && status == 1 && write.tag >= 0 && !write.answerForgotten) answer_due_[write.ecr] = write.tag;
    report_in_flight_ = index;
    Send(Frame(write.code, status, status == 1 ? kAck : kNak), mangle);
    report_in_flight_ = kNoReport;
  }

  // A frame on its way to the PC, as `mangle` has it. The bytes a cut leaves are followed by
  // a whole frame.
  void Send(const std::string& given, Mangle mangle) {
    // After a cut's head, noise in place of a frame under 3 bytes.
    const std::string frame = head_pending_ && given.size() < 4 ? Frame(0x55, 1, kAck) : given;
    if (head_pending_ && (mangle.kind == Mangle::Kind::TailOnly || mangle.kind == Mangle::Kind::ShortFrameBefore ||
                          mangle.kind == Mangle::Kind::Lost)) {
      mangle = {};
    }
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(mangle.size), frame.size() - 1);
    std::string bytes = frame;
    bool whole = true;
    switch (mangle.kind) {
      case Mangle::Kind::Whole: break;
      case Mangle::Kind::Lost: bytes.clear(); whole = false; break;
      case Mangle::Kind::HeadOnly: bytes = frame.substr(0, size); whole = false; break;
      case Mangle::Kind::TailOnly: bytes = frame.substr(frame.size() - size); whole = false; break;
      case Mangle::Kind::NoiseBefore: bytes = std::string(std::min<std::size_t>(size, 3), static_cast<char>(mangle.noise)) + frame; break;
      case Mangle::Kind::ShortFrameBefore: bytes = std::string(1, '\0') + frame; break;
    }
    if (!whole) ++mangled_;
    trace_ += "  controller: " + support::Printable(frame) + MangleText(mangle) + "\n";
    head_pending_ = mangle.kind == Mangle::Kind::HeadOnly;
    if (bytes.empty()) return;
    last_byte_ = now_;
    const std::size_t room = cutter_.Room();
    cutter_.Append(bytes);
    appended_ += std::min(room, bytes.size());
    // Whole, the report reaches the link with the frame that ends with its last byte.
    if (report_in_flight_ != kNoReport && whole) reports_on_the_way_.push_back({appended_, report_in_flight_});
    ReaderPasses();
  }

  // The reader's passes over what it holds: the link's notices, then a frame, one per pass,
  // until no frame is complete.
  void ReaderPasses() {
    for (;;) {
      std::uint32_t waitMs = 0;
      const std::size_t length = cutter_.ReadyLength(now_, waitMs);
      link_.Tick(length == 0 && waitMs == 0);
      RaiseNotices();
      if (length == 0) {
        cutter_.DropIfFullWithoutEnd();
        return;
      }
      const std::string frame = cutter_.Take(length);
      consumed_ += length;
      while (!reports_on_the_way_.empty() && reports_on_the_way_.front().first <= consumed_) {
        Write& write = writes_[reports_on_the_way_.front().second];
        write.reached = true;
        write.reachedLate = now_ - write.at >= nc::DeliveryReport::kReportWaitMs;
        reports_on_the_way_.erase(reports_on_the_way_.begin());
      }
      Raise(link_.HandleFrame(frame));
    }
  }

  void RaiseNotices() {
    for (;;) {
      const nc::NcNotice notice = link_.TakeNotice();
      if (notice.kind == nc::NcNotice::Kind::None) return;
      Raise(notice);
    }
  }

  void Raise(const nc::NcNotice& notice) {
    using Kind = nc::NcNotice::Kind;
    switch (notice.kind) {
      case Kind::None: break;
      case Kind::EcrInLine: engine_.HandleEcrInLine(notice.ecr, notice.block); break;
      case Kind::InlSended: engine_.HandleInlSended(notice.ecr, notice.errC); break;
      case Kind::OnlSended: engine_.HandleOnlSended(notice.ecr, notice.errC); break;
      case Kind::InlReceived: engine_.HandleInlReceived(notice.ecr, notice.block); break;
      case Kind::OnlReceived: engine_.HandleOnlineBlock(notice.ecr, notice.block); break;
      case Kind::Error: engine_.HandleControllerError(notice.ecr, notice.errC, notice.extErr); break;
    }
    if (notice.report != 0) link_.EndRaisedReport(notice.report);
  }

  TempDir dir_;
  LogFile log_{dir_.File("lontaros.log")};
  nc::NcServerSettings settings_;
  std::uint32_t now_ = 1'000'000;
  std::uint32_t last_byte_ = now_;  // when the controller's last byte came
  nc::NcLink link_{[this](std::string_view bytes) { Written(bytes); }, [this] { return now_; },
                   [](const std::string&) {}};
  nc::NcFrameCutter cutter_{kIdentification};
  LinkCommands commands_link_{link_, *this};
  nc::NcRequestEngine engine_{
      nc::NcRequestEngineParts{*this, commands_link_, settings_, [] {}, log_, [this] { return now_; }}};

  // The controller.
  std::uint16_t mask_ = 0;
  std::vector<Command> commands_;
  std::vector<Write> writes_;
  static constexpr std::size_t kNoReport = static_cast<std::size_t>(-1);
  std::size_t report_in_flight_ = kNoReport;
  // Whole reports whose bytes the reader has not cut yet: where they end among the bytes
  // appended, and which write's they are.
  std::vector<std::pair<std::uint64_t, std::size_t>> reports_on_the_way_;
  std::uint64_t appended_ = 0;
  std::uint64_t consumed_ = 0;
  bool head_pending_ = false;
  std::map<int, int> answer_due_;  // register -> the request its next block answers
  std::map<int, int> exchange_no_;
  std::map<int, std::string> last_block_;       // register -> its last block
  std::map<int, std::size_t> last_block_at_;    // ... sent when this many commands were written
  int last_sender_ = 0;                         // the register that spoke last

  // The clients.
  std::map<int, Request> requests_;
  std::map<int, int> epoch_;
  int last_tag_ = 0;

  int refused_for_report_ = 0;
  int mangled_ = 0;
  int keep_alives_ = 0;
  int keep_alives_before_drain_ = 0;
  std::string violations_;
  std::string trace_;  // what passed the line, for a failure's message
};

int LinkCommands::SendOnlAnswer(int ecr, std::string_view text) {
  const std::size_t before = rig_.CommandsWritten();
  const int result = link_.SendOnlAnswer(ecr, text);
  // 102, or 101 where the link ended the exchange with a reset to rule the report out.
  if (result == nc::kLinkReportDue || (result == nc::kLinkWrongState && rig_.CommandsWritten() > before)) {
    rig_.CheckRefusedForReport(kOnl, ecr);
  }
  return result;
}

int LinkCommands::SendInlData(int ecr, std::string_view text) {
  const std::size_t before = rig_.CommandsWritten();
  const int result = link_.SendInlData(ecr, text);
  if (result == nc::kLinkReportDue || (result == nc::kLinkWrongState && rig_.CommandsWritten() > before)) {
    rig_.CheckRefusedForReport(kInl, ecr);
  }
  return result;
}

// ---- the steps of the sequences ------------------------------------------------------------

// Who holds which SET (the SETs played, 1, 5, 9, 11 and 13, can all be held at once on a
// register, each by one client), so that requests and blocks are drawn where they take effect.
struct Model {
  std::map<std::pair<int, int>, int> owners;  // (register, SET) -> client

  bool InUse(int ecr) const {
    return std::any_of(owners.begin(), owners.end(), [&](const auto& held) { return held.first.first == ecr; });
  }
  int Owner(int ecr, int setNo) const {
    const auto held = owners.find({ecr, setNo});
    return held == owners.end() ? 0 : held->second;
  }
  // The held SETs among `sets`, as (register, SET).
  std::vector<std::pair<int, int>> Held(std::initializer_list<int> sets) const {
    std::vector<std::pair<int, int>> found;
    for (const auto& [at, client] : owners) {
      if (std::find(sets.begin(), sets.end(), at.second) != sets.end()) found.push_back(at);
    }
    return found;
  }
};
using Step = rc::state::Command<Model, Rig>;

// Each sequence starts with SETs held on both registers (and is free to close them).
Model Holdings() {
  Model model;
  model.owners = {{{1, 9}, 1}, {{1, 13}, 1}, {{1, 5}, 2}, {{2, 11}, 2}, {{2, 5}, 3}, {{2, 1}, 3}};
  return model;
}

// One step; `run` plays it, then the state invariants are checked.
struct Played : Step {
  void run(const Model&, Rig& rig) const override {
    Play(rig);
    rig.CheckState();
    RC_ASSERT(rig.Violations() == std::string());
  }
  virtual void Play(Rig& rig) const = 0;
};

// A request of the client that holds the SET (none when no such SET is held: nothing).
struct OwnersStep : Played {
  OwnersStep(const Model& model, std::initializer_list<int> sets) {
    const auto held = model.Held(sets);
    if (held.empty()) return;
    std::tie(ecr, setNo) = *rc::gen::elementOf(held);
    client = model.Owner(ecr, setNo);
  }
  void checkPreconditions(const Model& model) const override { RC_PRE(client == 0 || model.Owner(ecr, setNo) == client); }
  int ecr = 0, setNo = 0, client = 0;
};

// A register's block: only registers in the controller's mask are heard (the rig knows).
struct RegisterStep : Played {
  int ecr = *rc::gen::inRange(1, kRegisters + 1);
  Mangle mangle = *AnyMangle();
};

struct OpenSet : Played {
  void checkPreconditions(const Model& model) const override { RC_PRE(model.Owner(ecr, setNo) == 0); }
  void apply(Model& model) const override { model.owners[{ecr, setNo}] = client; }
  void Play(Rig& rig) const override { rig.Open(client, ecr, setNo); }
  void show(std::ostream& os) const override { os << "client " << client << " opens SET " << setNo << " of " << ecr; }
  int client = *rc::gen::inRange(1, kClients + 1);
  int ecr = *rc::gen::inRange(1, kRegisters + 1);
  int setNo = *rc::gen::element(1, 5, 9, 11, 13);
};

struct CloseSet : OwnersStep {
  explicit CloseSet(const Model& model) : OwnersStep(model, {1, 5, 9, 11, 13}) {}
  void apply(Model& model) const override {
    if (client != 0) model.owners.erase({ecr, setNo});
  }
  void Play(Rig& rig) const override {
    if (client != 0) rig.Close(client, ecr, setNo);
  }
  void show(std::ostream& os) const override { os << "client " << client << " closes SET " << setNo << " of " << ecr; }
};

struct Disconnect : Played {
  void apply(Model& model) const override {
    std::erase_if(model.owners, [&](const auto& held) { return held.second == client; });
  }
  void Play(Rig& rig) const override { rig.Disconnect(client); }
  void show(std::ostream& os) const override { os << "client " << client << " goes"; }
  int client = *rc::gen::inRange(1, kClients + 1);
};

struct AnswerOffer : OwnersStep {
  explicit AnswerOffer(const Model& model) : OwnersStep(model, {9, 11}) {}
  void Play(Rig& rig) const override {
    if (client != 0) rig.Tagged(client, ecr, setNo, 4);
  }
  void show(std::ostream& os) const override { os << "client " << client << " answers on SET " << setNo << " of " << ecr; }
};

struct QueueCommand : OwnersStep {
  explicit QueueCommand(const Model& model) : OwnersStep(model, {5}) {}
  void Play(Rig& rig) const override {
    if (client != 0) rig.Tagged(client, ecr, 5, command);
  }
  void show(std::ostream& os) const override {
    os << "client " << client << " queues SET 5 command " << command << " for " << ecr;
  }
  int command = *rc::gen::element(4, 9);
};

// A hold (6), a finish (5) or a cancel (3) on a SET that offers take answers on, or a cancel
// on SET 5.
struct PlainRequest : OwnersStep {
  explicit PlainRequest(const Model& model) : OwnersStep(model, {5, 9, 11}) {
    command = setNo == 5 ? 3 : *rc::gen::element(3, 5, 6);
  }
  void Play(Rig& rig) const override {
    if (client != 0) rig.Plain(client, ecr, setNo, command);
  }
  void show(std::ostream& os) const override {
    os << "client " << client << " sends " << command << " on SET " << setNo << " of " << ecr;
  }
  int command = 0;
};

struct QueueSale : OwnersStep {
  explicit QueueSale(const Model& model) : OwnersStep(model, {13}) {}
  void Play(Rig& rig) const override {
    if (client != 0) rig.Tagged(client, ecr, 13, 4);
  }
  void show(std::ostream& os) const override { os << "client " << client << " queues a sale line for " << ecr; }
};

struct SaleBlock : RegisterStep {
  void Play(Rig& rig) const override { rig.AskForSale(ecr, mangle); }
  void show(std::ostream& os) const override { os << ecr << " asks for its next sale line" << MangleText(mangle); }
};

struct Announce : RegisterStep {
  void Play(Rig& rig) const override { rig.Announce(ecr, mangle); }
  void show(std::ostream& os) const override { os << ecr << " announces InLine" << MangleText(mangle); }
};

struct OfferBlock : RegisterStep {
  void Play(Rig& rig) const override { rig.Offer(ecr, setNo, repeat, mangle); }
  void show(std::ostream& os) const override {
    os << ecr << (repeat ? " repeats its offer" : " offers") << " to SET " << setNo << MangleText(mangle);
  }
  int setNo = *rc::gen::element(9, 11);
  bool repeat = *rc::gen::arbitrary<bool>();
};

struct NotifyBlock : RegisterStep {
  void Play(Rig& rig) const override { rig.Notify(ecr, mangle); }
  void show(std::ostream& os) const override { os << ecr << " sends a notification" << MangleText(mangle); }
};

struct RefusedBlock : RegisterStep {
  void Play(Rig& rig) const override { rig.Block(ecr, "9;9;0;r;", mangle, status); }
  void show(std::ostream& os) const override { os << ecr << "'s block refused with " << int{status} << MangleText(mangle); }
  std::uint8_t status = *rc::gen::element<std::uint8_t>(252, 8, 99);
};

// The controller answers the next commands, in order (after holding them, as long as it
// likes).
struct AnswerCommands : Played {
  void Play(Rig& rig) const override { rig.AnswerCommands(count, flag, mangle); }
  void show(std::ostream& os) const override {
    os << "the controller answers " << count << " command(s), identify flag " << int{flag} << MangleText(mangle);
  }
  int count = *rc::gen::element(1, 1, 2, 100);
  std::uint8_t flag = *rc::gen::element<std::uint8_t>(0x00, 0x00, 0x01, 0xFF);
  Mangle mangle = *AnyMangle();
};

// The oldest report of a kind that may still come: ACK, a refusal (8, 20 and 245 of the
// table, 99 of none), or never.
struct ReportStep : Played {
  void Play(Rig& rig) const override {
    static constexpr std::uint8_t kStatus[] = {1, 1, 1, 8, 20, 245, 99, 0};
    rig.Report(code, kStatus[outcome], kStatus[outcome] == 0, mangle);
  }
  void show(std::ostream& os) const override {
    static constexpr const char* kText[] = {"ACK", "ACK", "ACK", "NAK 8", "NAK 20", "NAK 245", "NAK 99", "never"};
    os << (code == kOnl ? "answer" : "InLine") << " report " << kText[outcome] << MangleText(mangle);
  }
  std::uint8_t code = *rc::gen::element(kOnl, kInl);
  int outcome = *rc::gen::inRange(0, 8);
  Mangle mangle = *AnyMangle();
};

// Noise (an end byte alone) or a frame of no meaning.
struct Noise : Played {
  void Play(Rig& rig) const override { rig.Noise(unknownCode); }
  void show(std::ostream& os) const override { os << (unknownCode ? "a frame of no meaning" : "noise"); }
  bool unknownCode = *rc::gen::arbitrary<bool>();
};

// Time passes, silences longer than the keep-alive and the report limit among them.
struct Time : Played {
  void Play(Rig& rig) const override { rig.AdvanceClock(ms); }
  void show(std::ostream& os) const override { os << ms << " ms pass"; }
  std::uint32_t ms = *rc::gen::element<std::uint32_t>(200, 1000, 3000, nc::DeliveryReport::kReportWaitMs, 12000);
};

RC_GTEST_PROP(NcExchangeProperty, EveryReplyIsItsOwnWritesAndNothingIsWrittenTwice, ()) {
  Rig rig;
  const Model start = Holdings();
  for (const auto& [at, client] : start.owners) rig.Open(client, at.first, at.second);
  rc::state::check(start, rig,
                   rc::state::gen::execOneOfWithArgs<
                       OpenSet, CloseSet, Disconnect, AnswerOffer, AnswerOffer, QueueCommand, QueueCommand, QueueSale,
                       PlainRequest, Announce, Announce, SaleBlock, OfferBlock, OfferBlock, OfferBlock, NotifyBlock,
                       RefusedBlock, AnswerCommands, AnswerCommands, AnswerCommands, ReportStep, ReportStep, ReportStep,
                       Noise, Time, Time>());
  rig.Drain();
  rig.CheckState();
  rig.CheckAfterDrain();
  rig.Classify();
  RC_ASSERT(rig.Violations() == std::string());
}

}  // namespace
}  // namespace ecr::test
