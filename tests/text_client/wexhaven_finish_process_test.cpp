// A finished file's output is written once, by the real program: when the file, passed over
// in a read-only input folder, only changes its metadata or has lines added under the lock,
// and when a kill comes at any step of finishing it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "foundation/settings_store.h"
#include "server/client_message.h"
#include "server/receipt_ref.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"
#include "tests/text_client/child_process.h"
#include "tests/text_client/frozen_folder.h"
#include "tests/text_client/other_file_system_folder.h"
#include "tests/text_client/poll_loop.h"
#include "tests/text_client/temp_folder.h"
#include "text_client/client_settings.h"
#include "text_client/input_file.h"

namespace ecr {
namespace {

using testing_support::FakeServer;
using testing_support::kProgramStartTimeoutMs;
using testing_support::kProgramExitTimeoutMs;
using testing_support::FrozenFolder;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;


std::string Line(const std::string& data) { return "S,1,______,_,__;" + data + ";\n"; }
std::string Sold(int serial, const std::string& data) {
    char result[16];
    std::snprintf(result, sizeof result, "%.6d", serial);
    return "S,1," + std::string(result) + ",1,Ok;" + data + ";\n";
}

// The program in a folder of its own, with the input and output folders, against a fake
// register server. The output folder lies on another file system when `outputElsewhere`
// (OutputElsewhere() is then "" where that cannot be).
class FinishFixture {
public:
    explicit FinishFixture(const std::string& action, bool outputElsewhere = false) {
        const std::string built = ECR_WEXHAVEN_PROGRAM;
        program_ = folder_.Path() + "wexhaven";
        std::filesystem::copy_file(built, program_);
        in_ = folder_.Sub("in");
        out_ = outputElsewhere ? elsewhere_.Path() : folder_.Sub("out");
        if (out_.empty()) return;
        WriteFile(folder_.Path() + "wexhaven.ini", "[Server]\nPort=" + std::to_string(server_.Port()) +
                                                        "\n[Directories]\nInputPath=" + in_ + "\nOutputPath=" + out_ +
                                                        "\n[Output]\nAction=" + action + "\n");
        ClientPasswords passwords;
        passwords.SetSystemPassword("secret");
        passwords.SetLoginPassword("login");
        TCodeStru store(folder_.Path() + "wexhaven.stg", passwords);
        store.Save();
        settings_.InputPath = in_;
        settings_.OutputPath = out_;
        settings_.Action = action;
    }
    ~FinishFixture() {
        if (client_) Quit();
    }

    // Starts the program and answers its identification.
    void Start() {
        client_ = std::make_unique<ChildProcess>(
            program_, std::vector<std::string>{},
            ChildProcessOptions{.environment = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + folder_.Path()},
                                .outputFile = folder_.Path() + "output.txt"});
        ASSERT_TRUE(server_.Accept(kProgramStartTimeoutMs)) << Log();
        ASSERT_EQ(server_.ReadMessage(), BuildClientMessage(255, 1, 0, 0, "", ""));
        server_.SendMessage(BuildClientMessage(255, 1, 0, 0, "", "Harbendix;v1.0.21.1;"));
    }
    // A second start asks it to quit.
    void Quit() {
        ChildProcess quit(program_, {"-Q:secret"},
                          ChildProcessOptions{.environment = {"QT_QPA_PLATFORM=offscreen",
                                                              "XDG_RUNTIME_DIR=" + folder_.Path()}});
        EXPECT_EQ(quit.WaitForExit(std::chrono::milliseconds(kProgramExitTimeoutMs)), 0);
        EXPECT_EQ(client_->WaitForExit(std::chrono::milliseconds(kProgramExitTimeoutMs)), 0) << client_->Output();
        client_.reset();
    }

    // The request of `data` comes (after the SET opening when `open`) and is sold with the
    // receipt number `serial`.
    void Sell(const std::string& data, int serial, bool open) {
        if (open) {
            ASSERT_EQ(server_.ReadMessage(10000), BuildClientMessage(13, 1, 1, 0, "", "login")) << Log();
            server_.SendMessage(BuildClientMessage(13, 1, 1, 0, "", ""));
        }
        ASSERT_EQ(server_.ReadMessage(10000), BuildClientMessage(13, 4, 1, 0, "", "1;" + data + ";")) << Log();
        const std::string ref = ReceiptRef{7, serial, serial, 1}.Encode();
        server_.SendMessage(BuildClientMessage(13, 160, 1, 0, ref, ""));
        server_.SendMessage(BuildClientMessage(13, 4, 1, 0, ref, ""));
    }

    bool WaitFor(const std::function<bool()>& condition, int ms = 10000) {
        return support::WaitUntil(condition, std::chrono::milliseconds(ms));
    }
    // Several ticks pass, long enough for the program to act on what lies in its folders.
    void SeveralTicks() { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }

    std::string Log() const { return ReadFile(folder_.Path() + "wexhaven.log"); }
    long LoggedTimes(const std::string& text) const {
        const std::string log = Log();
        long times = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++times;
        return times;
    }
    // The output folder's files and their bytes; a unique output name shows as "Wx*".
    std::map<std::string, std::string> Output() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(out_)) {
            std::string name = entry.path().filename().string();
            if (name.size() == 14 && name.starts_with("Wx")) name = "Wx*";
            files[name] += ReadFile(entry.path().string());
        }
        return files;
    }

    TempFolder folder_;
    testing_support::OtherFileSystemFolder elsewhere_{folder_.Path()};
    FakeServer server_;
    std::string program_;
    std::string in_;
    std::string out_;
    ClientSettings settings_;
    std::unique_ptr<ChildProcess> client_;
};

// A sold file, appended to a.OUT, stays in the read-only input folder and is passed over.
// Then something happens to it.
struct PassedOverCase {
    std::string name;
    std::function<void(FinishFixture&)> change{};  // of its metadata
    // Lines that the other application appends under the file's lock, batch after batch,
    // each once the batch before it is sold.
    std::vector<std::vector<std::string>> appended{};
    // With an action that moves the file, it cannot leave the read-only folder: no output.
    std::string action = "APPEND";
};

std::ostream& operator<<(std::ostream& out, const PassedOverCase& c) { return out << c.name; }

// The other application appends `text` while it holds the file's lock.
void AppendUnderLock(FinishFixture& t, const std::string& text) {
    const int fd = ::open((t.in_ + "a.INP").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

class PassedOverFileTest : public ::testing::TestWithParam<PassedOverCase> {};

TEST_P(PassedOverFileTest, OutputGetsWhatItHasNotHadOnce) {
    const PassedOverCase& c = GetParam();
    FinishFixture t(c.action);
    WriteFile(t.in_ + "a.INP", Line("a1"));
    FrozenFolder frozen(t.in_);
    if (!frozen.Frozen()) GTEST_SKIP() << "the input folder cannot be made read-only here";
    t.Start();
    t.Sell("a1", 11, true);
    ASSERT_TRUE(t.WaitFor([&] { return t.LoggedTimes("Passed over ") == 1; })) << t.Log();
    const bool appends = c.action == "APPEND";
    using Files = std::map<std::string, std::string>;
    EXPECT_EQ(t.Output(), (appends ? Files{{"a.OUT", Sold(11, "a1")}} : Files{}));

    if (c.change) c.change(t);
    std::string expected = Sold(11, "a1");
    int serial = 12;
    long passedOver = 1;
    for (const std::vector<std::string>& batch : c.appended) {
        std::string lines;
        for (const std::string& data : batch) lines += Line(data);
        AppendUnderLock(t, lines);
        for (const std::string& data : batch) {
            t.Sell(data, serial, false);
            expected += Sold(serial++, data);
        }
        ASSERT_TRUE(t.WaitFor([&] { return t.LoggedTimes("Passed over ") == passedOver + 1; })) << t.Log();
        ++passedOver;
    }
    const Files expectedOutput = appends ? Files{{"a.OUT", expected}} : Files{};
    t.SeveralTicks();
    EXPECT_TRUE(t.server_.Silent(0)) << "a line went out again";
    EXPECT_EQ(t.Output(), expectedOutput) << t.Log();
    EXPECT_EQ(t.LoggedTimes("Invalid input file"), 0) << t.Log();
    // Passed over again after its new lines were written out, and known again after a
    // new start.
    t.Quit();
    t.Start();
    t.SeveralTicks();
    EXPECT_TRUE(t.server_.Silent(0));
    EXPECT_EQ(t.Output(), expectedOutput) << t.Log();
    if (!appends) {
        EXPECT_EQ(ReadFile(t.in_ + "a.INP"), expected) << "kept whole, each line sold once";
    }
}

std::vector<PassedOverCase> PassedOverCases() {
    return {
        {"Chmod", [](FinishFixture& t) { ASSERT_EQ(::chmod((t.in_ + "a.INP").c_str(), 0600), 0); }},
        // A backup tool links the file into a folder of its own.
        {"HardLink",
         [](FinishFixture& t) {
             const std::string backup = t.folder_.Sub("backup");
             ASSERT_EQ(::link((t.in_ + "a.INP").c_str(), (backup + "a.INP").c_str()), 0);
         }},
        {"Touch", [](FinishFixture& t) { ASSERT_EQ(::utimensat(AT_FDCWD, (t.in_ + "a.INP").c_str(), nullptr, 0), 0); }},
        {"LineAppendedUnderTheLock", {}, {{"a2"}}},
        {"TwoLinesAppendedAtOnce", {}, {{"a2", "a3"}}},
        {"LinesAppendedOneAfterTheOther", {}, {{"a2"}, {"a3"}}},
        {"ChmodThenALineAppended", [](FinishFixture& t) { ASSERT_EQ(::chmod((t.in_ + "a.INP").c_str(), 0600), 0); },
         {{"a2"}}},
        {"LineAppendedToAFileUniqueCouldNotMove", {}, {{"a2"}}, "UNIQUE"},
        {"ChmodOfAFileReplaceCouldNotMove", [](FinishFixture& t) { ASSERT_EQ(::chmod((t.in_ + "a.INP").c_str(), 0600), 0); },
         {}, "REPLACE"},
    };
}

std::string PassedOverCaseName(const ::testing::TestParamInfo<PassedOverCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Changes, PassedOverFileTest, ::testing::ValuesIn(PassedOverCases()), PassedOverCaseName);

// A kill at one step of finishing a file, and a new start.
struct KillCase {
    std::string action;
    FinishStep step;
    bool inputFolderFrozen = false;
    bool outputElsewhere = false;  // a move to the output is a copy and a removal
};

const char* StepName(FinishStep step) {
    switch (step) {
        case FinishStep::Recorded: return "Recorded";
        case FinishStep::OutputWritten: return "OutputWritten";
        case FinishStep::InputLeft: return "InputLeft";
        case FinishStep::Done: return "Done";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, const KillCase& c) {
    return out << c.action << "_" << StepName(c.step) << (c.inputFolderFrozen ? "_ReadOnlyInput" : "")
               << (c.outputElsewhere ? "_OutputOnAnotherFileSystem" : "");
}

class KilledWhileFinishingTest : public ::testing::TestWithParam<KillCase> {};

// Finishes the file of the input folder in a process of its own with the program's own code,
// killed (SIGKILL) once `step` is done.
void FinishAndKillAt(const ClientSettings& settings, const std::string& passedOverStore, FinishStep step) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InputFile input(settings, nullptr, 1, passedOverStore);
        input.ObserveFinishSteps([step](FinishStep done) {
            if (done == step) ::raise(SIGKILL);
        });
        if (input.OpenNextInputFile()) {
            while (input.ParseNextInputLine()) {
            }
            input.FinishInputFile();
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was not reached: " << status;
}

TEST_P(KilledWhileFinishingTest, OutputIsWrittenOnce) {
    const KillCase& c = GetParam();
    FinishFixture t(c.action, c.outputElsewhere);
    if (t.out_.empty()) GTEST_SKIP() << "no other file system for the output folder here";
    const std::string sold = Sold(11, "a1") + Sold(12, "a2");
    const std::string earlier = Sold(10, "z0");  // an earlier file's output
    WriteFile(t.in_ + "a.INP", sold);
    if (c.action == "APPEND" || c.action == "REPLACE") WriteFile(t.out_ + "a.OUT", earlier);
    std::optional<FrozenFolder> frozen;
    if (c.inputFolderFrozen) {
        frozen.emplace(t.in_);
        if (!frozen->Frozen()) GTEST_SKIP() << "the input folder cannot be made read-only here";
    }
    FinishAndKillAt(t.settings_, t.folder_.Path() + "wexhaven.passed", c.step);

    t.Start();
    const bool inputStays = c.inputFolderFrozen;
    ASSERT_TRUE(t.WaitFor([&] {
        return inputStays ? t.LoggedTimes("Passed over ") + t.LoggedTimes("it is removed now") > 0
                          : !std::filesystem::exists(t.in_ + "a.INP");
    })) << t.Log();
    t.SeveralTicks();
    std::map<std::string, std::string> expected;
    if (c.action == "APPEND") expected = {{"a.OUT", earlier + sold}};
    if (c.action == "REPLACE") expected = {{"a.OUT", sold}};
    if (c.action == "UNIQUE") expected = {{"Wx*", sold}};
    EXPECT_EQ(t.Output(), expected) << t.Log();
    EXPECT_EQ(std::filesystem::exists(t.in_ + "a.INP"), inputStays);
    EXPECT_FALSE(std::filesystem::exists(t.folder_.Path() + "wexhaven.finishing"));
    EXPECT_TRUE(t.server_.Silent(0)) << "a line was sold again";
}

std::vector<KillCase> KillCases() {
    std::vector<KillCase> cases;
    for (const std::string action : {"APPEND", "REPLACE", "UNIQUE"}) {
        for (const FinishStep step :
             {FinishStep::Recorded, FinishStep::OutputWritten, FinishStep::InputLeft, FinishStep::Done}) {
            cases.push_back({action, step});
        }
    }
    for (const std::string action : {"REPLACE", "UNIQUE"}) {
        for (const FinishStep step : {FinishStep::Recorded, FinishStep::OutputWritten, FinishStep::InputLeft}) {
            cases.push_back({action, step, false, true});
        }
    }
    cases.push_back({"NO_OUTPUT", FinishStep::InputLeft});
    cases.push_back({"NO_OUTPUT", FinishStep::Done});
    // The input cannot be removed: it is passed over once its output is written.
    cases.push_back({"APPEND", FinishStep::Recorded, true});
    cases.push_back({"APPEND", FinishStep::OutputWritten, true});
    cases.push_back({"APPEND", FinishStep::InputLeft, true});
    return cases;
}

std::string KillCaseName(const ::testing::TestParamInfo<KillCase>& param) {
    std::ostringstream name;
    name << param.param;
    return name.str();
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledWhileFinishingTest, ::testing::ValuesIn(KillCases()), KillCaseName);

}  // namespace
}  // namespace ecr
