// The commands the link writes, byte for byte, its keep-alive, its reader thread's start,
// errors and stop.

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "netcontroller/link/com_reader.h"
#include "netcontroller/link/nc_frame_cutter.h"
#include "tests/netcontroller/nc_link_fixture.h"

namespace ecr::test {
namespace {

using namespace std::string_literals;
using Commands = std::vector<std::string>;

double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class NcLinkCommands : public NcLinkTest {
 protected:
  // Runs `call` and gives the commands and raw bytes the controller received from it.
  void Expect(const std::function<void()>& call, const Commands& commands, const std::string& bytes) {
    nc_.ClearRecord();
    call();
    EXPECT_TRUE(nc_.WaitFor([&] { return nc_.ReceivedCommands().size() >= commands.size(); }, 5s));
    // Nothing more follows a moment later.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(nc_.ReceivedCommands(), commands);
    EXPECT_EQ(nc_.ReceivedBytes(), bytes);
  }
};

TEST_F(NcLinkCommands, EveryCommandIsWrittenByteForByte) {
  TNetController& c = controller_;
  Expect([&] { EXPECT_EQ(c.SetSpeed(19200), 100); }, {}, "");
  Expect([&] { EXPECT_EQ(c.SetSpeed(9600), 0); }, {"SPEED9600"}, "\x02");
  Expect([&] { EXPECT_TRUE(c.AddEcr(1)); }, {"MASK 0001", "RESET"}, "\x07\x00\x01\x0B"s);
  Expect([&] { EXPECT_TRUE(c.AddEcr(16)); }, {"MASK 8001"}, "\x07\x80\x01"s);
  EXPECT_EQ(c.Mask(), 0x8001u);
  Expect([&] { EXPECT_EQ(c.SetSpeed(4800), 0); }, {"MASK 0000", "SPEED4800", "MASK 8001", "RESET"},
         "\x07\x00\x00\x01\x07\x80\x01\x0B"s);
  Expect([&] { EXPECT_TRUE(c.RemoveEcr(1)); }, {"MASK 8000"}, "\x07\x80\x00"s);
  Expect([&] { EXPECT_EQ(c.SetMask(0x1234), 0); }, {"MASK 1234"}, "\x07\x12\x34"s);
  EXPECT_EQ(c.Mask(), 0x8000u);  // the kept mask is not changed by SetMask
  Expect([&] { c.SendStart(); }, {"START"}, "\x08");
  Expect([&] { c.SendStop(); }, {"STOP"}, "\x09");
  Expect([&] { c.SendIdentify(); }, {"IDENTIFY"}, "\x0C");
  Expect([&] { EXPECT_EQ(c.SendReset(), 0); }, {"RESET"}, "\x0B");
  Expect([&] { EXPECT_FALSE(c.AddEcr(0)); EXPECT_FALSE(c.AddEcr(17)); EXPECT_FALSE(c.RemoveEcr(17)); }, {}, "");
  Expect([&] { EXPECT_TRUE(c.RemoveEcr(16)); }, {"MASK 0000"}, "\x07\x00\x00"s);
  Expect([&] { EXPECT_TRUE(c.RemoveEcr(16)); }, {}, "");  // an empty mask writes nothing
  EXPECT_EQ(c.Speed(), 4800);
}

TEST_F(NcLinkCommands, TextCommandsHaveTheirStateAndLength) {
  TNetController& c = controller_;
  Expect([&] { EXPECT_EQ(c.SendOnlAnswer(3, "1;"), 101); EXPECT_EQ(c.SendInlData(3, "R"), 101); }, {}, "");
  Expect([&] { EXPECT_EQ(c.SendInlData(3, std::string(121, 'A')), 18); }, {}, "");

  nc_.SendEcrBlock(3, "1234567");
  ASSERT_TRUE(events_.WaitForCount(1, 5s));
  const std::string data(120, 'A');
  Expect([&] { EXPECT_EQ(c.SendInlData(3, data), 0); }, {"INL " + data}, "\x0A" + data + "\x14");
  // The emulator has delivered it; the link reads the report on its own thread.
  EXPECT_TRUE(WaitUntil([&] { return c.NcState() == 3; }, 5s)) << int{c.NcState()};

  nc_.SendEcrBlock(4, "12;7;0;X;");
  ASSERT_TRUE(events_.WaitForCount(3, 5s));
  Expect([&] { EXPECT_EQ(c.SendOnlAnswer(4, "5;1.00;"), 0); }, {"ONL 5;1.00;"}, "\x0A" "5;1.00;\x0D");
  EXPECT_EQ(nc_.OnLineAnswers(4), Commands{"5;1.00;"});
  EXPECT_TRUE(events_.WaitForCount(4, 5s));
  EXPECT_EQ(events_.Lines(), (Commands{"EcrInLine 3 1234567 0", "InlSended 3 0", "OnlReceived 4 12;7;0;X; 0",
                                       "OnlSended 4 0"}));
}

TEST_F(NcLinkCommands, CommandsOfTwoThreadsNeverInterleave) {
  nc_.SetSilent(true);
  constexpr int kEach = 200;
  std::thread masks([&] {
    // The mask's bytes are the stop command: a start inside a mask command would show as a
    // mask of other bytes and a stop.
    for (int i = 0; i < kEach; ++i) controller_.SetMask(0x0909);
  });
  std::thread starts([&] {
    for (int i = 0; i < kEach; ++i) controller_.SendStart();
  });
  masks.join();
  starts.join();
  // The bytes are recorded as they are read, the commands once they are answered: every
  // byte has come, then the commands of the last read are recorded.
  ASSERT_TRUE(nc_.WaitFor([&] { return nc_.ReceivedBytes().size() >= 4u * kEach; }, 10s));
  ASSERT_TRUE(nc_.WaitUntilAllRead(10s));
  EXPECT_EQ(nc_.ReceivedBytes().size(), 4u * kEach);
  int maskCount = 0;
  int startCount = 0;
  for (const std::string& command : nc_.ReceivedCommands()) {
    maskCount += command == "MASK 0909" ? 1 : 0;
    startCount += command == "START" ? 1 : 0;
  }
  EXPECT_EQ(maskCount, kEach);
  EXPECT_EQ(startCount, kEach);
}

TEST_F(NcLinkCommands, TheReaderSleepsWhileTheLineIsQuiet) {
  const double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(ProcessCpuSeconds() - before, 0.5);
}

TEST_F(NcLinkCommands, SilenceSendsAKeepAliveEvery5000MsAndLosesTheLink) {
  nc_.SetSilent(true);
  ASSERT_TRUE(nc_.WaitForCommands("IDENTIFY", 2, 20s));
  const auto identifies = nc_.ReceivedTimedCommands();
  ASSERT_EQ(identifies.size(), 2u);
  const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(identifies[1].at - identifies[0].at);
  EXPECT_GE(gap.count(), 4900);
  EXPECT_LT(gap.count(), 8000);
  EXPECT_TRUE(WaitUntil([&] { return controller_.LinkState() == 2; }, 2s));
  nc_.SendRaw("\x55");  // any byte shows the controller alive
  EXPECT_TRUE(WaitUntil([&] { return controller_.LinkState() == 0; }, 5s));
}

// The identify reply's flag (and the byte after it) may be 0x00, which also ends frames: the
// reply is still read whole, however it is cut on the wire, and nothing of it reads as a
// frame of an unknown code that would reset the exchange under way.
TEST_F(NcLinkCommands, AnIdentifyReplyWithZeroBytesInsideIsReadWhole) {
  nc_.SetSilent(true);
  const std::string zeroFlag = "NC0001\x00\x01\x0C\x01\x06\x00"s;
  const std::string zeroAfterFlag = "NC0001\x05\x00\x0C\x01\x06\x00"s;
  struct Case {
    const char* name;
    std::string reply;
    std::size_t cut;  // bytes of the first write; the rest follows 20 ms later
  };
  const Case cases[] = {
      {"zero flag in one write", zeroFlag, 12},
      {"zero flag cut after the flag", zeroFlag, 7},
      {"zero flag cut before the code", zeroFlag, 8},
      {"zero after the flag cut after it", zeroAfterFlag, 8},
  };
  // The rest follows this much after the first piece, well inside the reader's wait for it.
  constexpr auto kRestGap = 20ms;
  int ecr = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A loaded machine may hold the test up between the two pieces until the reader's wait
    // for the rest is over: such a try shows nothing about the reader and is made again.
    for (int attempt = 1;; ++attempt) {
      ecr = ecr % 16 + 1;
      const std::string inLine = "EcrInLine " + std::to_string(ecr) + " 1234567 0";
      nc_.ClearRecord();
      events_.Clear();
      controller_.SendIdentify();
      ASSERT_TRUE(nc_.WaitForCommands("IDENTIFY", 1, 5s));
      const auto firstPiece = std::chrono::steady_clock::now();
      nc_.SendRaw(c.reply.substr(0, c.cut));
      bool restLate = false;
      if (c.cut < c.reply.size()) {
        std::this_thread::sleep_for(kRestGap);
        restLate = std::chrono::steady_clock::now() - firstPiece >=
                   std::chrono::milliseconds(nc::NcFrameCutter::kIdentifyRestWaitMs) - 10ms;
        nc_.SendRaw(c.reply.substr(c.cut));
      }
      // The next frame shows the reader went on; nothing came before it.
      nc_.SendEcrBlock(ecr, "1234567");
      if (restLate) {
        ASSERT_LT(attempt, 20) << "the rest never followed in time";
        // Whatever the late rest made of the reply is through once the block is.
        ASSERT_TRUE(WaitUntil([&] { return std::ranges::count(events_.Lines(), inLine) == 1; }, 5s));
        continue;
      }
      ASSERT_TRUE(events_.WaitForCount(1, 5s));
      EXPECT_EQ(events_.Lines(), Commands{inLine});
      EXPECT_EQ(nc_.ReceivedCommands(), Commands{"IDENTIFY"});
      break;
    }
  }
}

// A handler that throws, assigned with the others before the reader starts.
class NcLinkThrowingHandler : public NcLinkCommands {
 protected:
  void AssignEvents() override {
    NcLinkCommands::AssignEvents();
    controller_.OnError = [this](TNetController&, int, std::uint8_t errC, int) {
      events_.Add("Error " + std::to_string(errC));
      throw std::runtime_error("handler failed");
    };
  }
};

TEST_F(NcLinkThrowingHandler, AnErrorInAHandlerIsLoggedAndTheReaderGoesOn) {
  nc_.SendFrame(0x55, 1);
  ASSERT_TRUE(events_.WaitForCount(1, 5s));
  nc_.SendEcrBlock(2, "12;7;0;X;");
  ASSERT_TRUE(events_.WaitForCount(2, 5s));
  EXPECT_EQ(events_.Lines(), (Commands{"Error 166", "OnlReceived 2 12;7;0;X; 0"}));
  EXPECT_NE(LogText().find("Reader Exception: handler failed"), std::string::npos);
}

TEST_F(NcLinkCommands, ASecondSearchRestartsTheReader) {
  controller_.AddEcr(2);
  ASSERT_TRUE(nc_.WaitFor([&] { return nc_.SentBytes() == "\x07\x01\x06\x00\x0B\x01\x06\x00"s; }, 5s));
  nc_.ClearRecord();
  // A second search stops the first reader and starts another on the same port, even with
  // replies to earlier commands still queued.
  controller_.FindController();
  ASSERT_EQ(controller_.Com(), 1);
  ASSERT_TRUE(nc_.WaitForCommands("MASK 0000", 1, 5s));
  EXPECT_EQ(nc_.ReceivedCommands(), (Commands{"IDENTIFY", "MASK 0000"}));
  nc_.SendEcrBlock(2, "12;7;0;X;");
  ASSERT_TRUE(events_.WaitForCount(1, 5s));
  EXPECT_EQ(events_.Lines(), Commands{"OnlReceived 2 12;7;0;X; 0"});
}

TEST(NcLinkLifecycle, StartAndStopRepeatedly) {
  RegistryTestFolder folder;
  SavedEnvironment environment("ECR_REGISTRY", folder.RegistryRoot().c_str());
  ControllerEmulator nc;
  MapPort(folder, 1, nc.PortPath());
  LogFile log((folder.Folder() / "link.log").string());
  for (int round = 0; round < 5; ++round) {
    nc.ClearRecord();
    {
      TNetController controller;
      controller.SetLog(log);
      EventRecord events;
      RecordEvents(controller, events);
      controller.FindController();
      ASSERT_EQ(controller.Com(), 1);
      nc.SendEcrBlock(1, "12;7;0;X;");
      ASSERT_TRUE(events.WaitForCount(1, 5s));
    }
    ASSERT_TRUE(nc.WaitForCommands("MASK 0000", 2, 5s));
  }
}

TEST(NcLinkWithoutPort, CommandsAnswerAndWriteNothing) {
  TNetController controller;
  EXPECT_EQ(controller.Com(), 0);
  EXPECT_EQ(controller.LinkState(), 2);
  EXPECT_EQ(controller.Speed(), 4800);
  EXPECT_EQ(controller.SendInlData(3, std::string(121, 'A')), 18);
  EXPECT_EQ(controller.SendInlData(3, "R"), 0);
  EXPECT_EQ(controller.SendOnlAnswer(3, "1;"), 0);
  EXPECT_EQ(controller.SetSpeed(19200), 100);
  EXPECT_EQ(controller.SetSpeed(9600), 0);
  EXPECT_TRUE(controller.AddEcr(3));
  EXPECT_EQ(controller.Mask(), 0x4u);
  EXPECT_EQ(controller.SendReset(), 0);
}

}  // namespace
}  // namespace ecr::test
