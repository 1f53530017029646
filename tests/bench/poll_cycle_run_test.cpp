// The poll-cycle benchmark's run: the register server's polling thread and line against
// emulated registers on a line paced both ways.

#include "bench/poll_cycle_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/log_file.h"
#include "line/link_frames.h"
#include "line/simple_com_object.h"
#include "tests/support/temp_dir.h"

namespace ecr {
namespace {

// The record as one line per PC frame and per run of register bytes, in milliseconds from
// the first PC frame, for a failure to show what crossed the line.
std::string Timeline(const PollCycleRecord& record) {
  if (record.pcFrames.empty()) return "nothing recorded";
  const auto origin = record.pcFrames.front().at;
  const auto ms = [origin](RegisterEmulator::Clock::time_point at) {
    char text[24];
    std::snprintf(text, sizeof text, "%9.3f ", std::chrono::duration<double, std::milli>(at - origin).count());
    return std::string(text);
  };
  std::string out = "\n";
  auto ecr = record.ecrBytes.begin();
  const auto flushEcrBefore = [&](RegisterEmulator::Clock::time_point until) {
    while (ecr != record.ecrBytes.end() && ecr->at < until) {
      const auto first = ecr->at;
      int count = 0;
      auto last = ecr->at;
      // One run: bytes less than 5 ms apart.
      while (ecr != record.ecrBytes.end() && ecr->at < until && ecr->at - last < std::chrono::milliseconds(5)) {
        last = ecr->at;
        ++count;
        ++ecr;
      }
      out += ms(first) + "ECR " + std::to_string(count) + " bytes until " + ms(last) + "\n";
    }
  };
  for (const auto& frame : record.pcFrames) {
    flushEcrBefore(frame.at);
    out += ms(frame.at) + "PC  " + frame.text + "\n";
  }
  flushEcrBefore(RegisterEmulator::Clock::time_point::max());
  out += std::to_string(record.pcBytes.size()) + " PC bytes, " + std::to_string(record.ecrBytes.size()) +
         " register bytes";
  return out;
}

TEST(PollCycleRun, EveryByteOfACycleTakesItsWireTime) {
  TempDir dir;
  LogFile log(dir.File("bench.log"));
  log.Open();
  // A machine that stalls the server or the emulator past the server's 53 ms wait for an
  // answer fails a take, which changes the bytes. The late block may then answer the next
  // take, and the emulator may even stay behind the server, each take answered by the block
  // of the one before (late takes), which changes the times. Such a run is measured again.
  // It is judged from the first take on, as a stall just before the measured cycles spoils
  // the first of them.
  constexpr std::uint32_t kBaud = 19200;
  constexpr int kRegisters = 2;
  PollCycleFigures f;
  PollCycleRecord record;
  const auto spoiled = [&record] {
    const PollCycleFigures whole = FiguresOf(record, kBaud, TSimpleComObject::kDrainMs, 1, 0);
    return whole.failedTakes > 0 || whole.lateTakes > 0 || whole.takes != kRegisters * whole.cycles;
  };
  for (int attempt = 0; attempt < 5 && (attempt == 0 || spoiled()); ++attempt) {
    f = MeasurePollCycle(kBaud, kRegisters, 3, log, &record);
  }
  SCOPED_TRACE(Timeline(record));
  // The poller may begin a cycle more before the run stops it (a loaded machine wakes the
  // run late); every cycle is measured whole, two takes each.
  EXPECT_GE(f.cycles, 3);
  EXPECT_EQ(f.takes, kRegisters * f.cycles);
  EXPECT_EQ(f.failedTakes, 0);
  EXPECT_EQ(f.lateTakes, 0);
  // Per register: free and take frames, the status block, the ACK.
  const std::size_t perRegister = FreeFrame(FillCountOf(kBaud)).size() + 4 + EcrDataBlock("1001;").size() + 2;
  EXPECT_DOUBLE_EQ(f.bytesPerCycle, kRegisters * static_cast<double>(perRegister));
  EXPECT_DOUBLE_EQ(f.drainMs, kRegisters * 10.0);
  EXPECT_GE(f.CycleOverLine(), 1.0);
  EXPECT_GE(f.ackGapUs, 0);
  // The 10 ms drain lies between the ACK and the next take frame. The emulator notes the ACK
  // when it reads it, which a loaded machine may delay, so the gap beyond the drain may
  // come out a little below 0; without a drain it would be near -10 ms.
  EXPECT_GE(f.takeGapUs, -5000);
}

}  // namespace
}  // namespace ecr
