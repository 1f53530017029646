/*
 * Tests for the text client's input-file handling: ParseInputLine turns a line into a request, and
 * FormatLineResult and FormatLineResultWithTotals build the 11- and 21-byte results patched into
 * lines. InputFile is tested across its lifecycle. OpenNextInputFile picks the first matching file
 * by name and ParseNextInputLine hands out lines with ids. The Write calls patch results in place
 * by id, then FinishInputFile or KeepInputFile settles the file according to settings_.Action. The
 * InputFileTest fixture points settings at "in" and "out" below a temporary folder and gathers
 * logged text in log_. Later tests cover failures: missing or foreign output folders, outputs that
 * would be input files, a file renamed over while open, and resuming a finish interrupted by a
 * kill, using a finishing record.
 */
#include "text_client/file_bytes.h"
#include "text_client/finishing_record.h"
#include "text_client/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/exclusive_file.h"
#include "tests/text_client/file_size_limit.h"
#include "tests/text_client/other_file_system_folder.h"
#include "tests/text_client/temp_folder.h"

namespace ecr {
namespace {

using namespace std::string_literals;
using testing_support::FileSizeLimit;
using testing_support::OtherFileSystemFolder;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// prefix + eight digits + "." + extension
bool IsUniqueName(const std::string& name, const std::string& prefix, const std::string& extension) {
    // The extra 9 bytes are eight digits and the dot; for prefix "Wx" and extension "OUT" the name
    // must be 14 bytes, as "Wx00000001.OUT".
    if (name.size() != prefix.size() + 9 + extension.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    // Only the eight bytes right after the prefix are checked; each must be a decimal digit.
    for (std::size_t i = prefix.size(); i < prefix.size() + 8; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    // The length check already passed, so this tail compare pins the dot and the exact extension,
    // case included.
    return name.substr(prefix.size() + 8) == "." + extension;
}

// Every line is parsed as if it began at byte 100, with the third argument false. The table shows
// the rules the parser keeps. The first letter is case-insensitive. The register number is 1 to
// 16, with one or two digits. The result field must still hold the bare placeholder "______,_,__".
// An N line needs exactly the data "_;__;____;". A line shorter than its shape, such as 15 bytes
// for a one-digit register, is rejected.
TEST(InputLine, ShapesLettersAndRegisterNumbers) {
    struct Case {
        std::string line;
        bool valid;
        int registerNumber;
        int cop;
        std::string data;
        // The byte where the result placeholder starts: 100 plus the length of "S,1," gives 104,
        // and 100 plus the length of "S,12," gives 105.
        std::uint32_t resultOffset;  // for line start 100
    };
    const Case cases[] = {
        {"S,1,______,_,__;2;1.50;", true, 1, 4, "1;2;1.50;", 104},
        {"s,1,______,_,__;2;1.50;", true, 1, 4, "1;2;1.50;", 104},
        {"S,12,______,_,__;x;", true, 12, 4, "1;x;", 105},
        {"P,07,______,_,__;abc;", true, 7, 5, "abc;", 105},
        {"T,16,______,_,__;", true, 16, 6, "", 105},
        {"S,1,______,_,__;", true, 1, 4, "1;", 104},
        {"C,2,______,_,__;c", true, 2, 8, "c", 104},
        {"i,2,______,_,__;", true, 2, 9, "", 104},
        {"H,2,______,_,__;", true, 2, 10, "", 104},
        {"f,2,______,_,__;", true, 2, 11, "", 104},
        {"N,12,______,_,__;_;__;____;", true, 12, 12, "_;__;____;", 105},
        {"Z,2,______,_,__;", true, 2, 13, "", 104},
        {"a,2,______,_,__;", true, 2, 14, "", 104},
        {"Y,2,______,_,__;", true, 2, 15, "", 104},
        {"N,12,______,_,__;_;__;___1;", false, 0, 0, "", 0},
        {"N,1,______,_,__;", false, 0, 0, "", 0},
        {"X,1,______,_,__;", false, 0, 0, "", 0},
        {"G,1,______,_,__;", false, 0, 0, "", 0},
        {"S,0,______,_,__;", false, 0, 0, "", 0},
        {"S,17,______,_,__;", false, 0, 0, "", 0},
        {"S,-1,______,_,__;", false, 0, 0, "", 0},
        {"S,x,______,_,__;", false, 0, 0, "", 0},
        {"S,1,______,_,__", false, 0, 0, "", 0},    // 15 bytes
        {"S;1,______,_,__;", false, 0, 0, "", 0},
        {"S,123,_____,_,__;", false, 0, 0, "", 0},
        {"S,1,001234,0,Ok;2;1.50;", false, 0, 0, "", 0},  // already sold
        {"S,12,______,_,__", false, 0, 0, "", 0},   // two-character shape needs 17 bytes
    };
    for (const Case& c : cases) {
        // With the third argument false, a sale line's data is stored with "1;" in front, as "x;"
        // becoming "1;x;".
        auto request = ParseInputLine(c.line, 100, false, TextEncoding::Windows);
        // Validity is asserted first, since reading the fields of an empty optional would be
        // undefined.
        ASSERT_EQ(request.has_value(), c.valid) << c.line;
        if (!request) continue;
        EXPECT_EQ(request->RegisterNumber, c.registerNumber) << c.line;
        EXPECT_EQ(request->COP, c.cop) << c.line;
        EXPECT_EQ(request->Data, c.data) << c.line;
        EXPECT_EQ(request->ResultOffset, c.resultOffset) << c.line;
    }
}

// Three data rules are checked: with the third argument true the sale data is kept as written,
// over-long data is cut, and DOS-encoded data is converted.
TEST(InputLine, DataRules) {
    auto withPlu = ParseInputLine("S,1,______,_,__;2;1.50;", 0, true, TextEncoding::Windows);
    ASSERT_TRUE(withPlu);
    EXPECT_EQ(withPlu->Data, "2;1.50;");

    // 16 bytes of shape plus 300 data bytes; the data kept is capped at 255 bytes, "1;" plus 253
    // of the 'd's.
    std::string longLine = "S,1,______,_,__;" + std::string(300, 'd');
    auto cut = ParseInputLine(longLine, 0, false, TextEncoding::Windows);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->Data, "1;" + std::string(253, 'd'));

    // The same bytes DosToWindows maps are expected in Data, so a DOS-encoded line's data goes
    // through that conversion.
    auto dos = ParseInputLine("P,1,______,_,__;\x80\xC1\x7F\xFF"s, 0, false, TextEncoding::Dos);
    ASSERT_TRUE(dos);
    EXPECT_EQ(dos->Data, "\xC0\x01\x7F\x3F"s);
    EXPECT_EQ(DosToWindows("\xBF\xC0"s), "\xFF\x00"s);
}

// The 11-byte result is a six-digit zero-padded number, a comma, the digit, a comma and a
// two-character code. Code 0 gives "Ok", codes 5 and 22 give "Er", and other codes give two
// uppercase hex digits (10 gives "0A"). Wider fields do not grow the result: "1234567,0,O" is
// still 11 bytes.
TEST(LineResult, ElevenByteForm) {
    struct Case {
        std::int32_t number;
        std::uint8_t digit;
        std::uint8_t code;
        const char* text;
    };
    const Case cases[] = {
        {1234, 0, 0, "001234,0,Ok"},   {1234, 3, 5, "001234,3,Er"},
        {1234, 3, 22, "001234,3,Er"},  {0, 0, 10, "000000,0,0A"},
        {0, 0, 255, "000000,0,FF"},    {0, 0, 8, "000000,0,08"},
        {1234567, 0, 0, "1234567,0,O"},  // a wider number pushes the code out: 11 bytes only
        {5, 12, 0, "000005,12,O"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatLineResult(c.number, c.digit, c.code), c.text);
}

// In the 21-byte form, the third to fifth payload fields follow the 11-byte result, padded to 1, 2
// and 4 digits. Missing or non-numeric fields give zeros, and each negative field gives zeros plus
// one callback call. Unlike the 11-byte form, code 22 is shown in hex as "16" here. The whole
// result is cut at 21 bytes, so a two-digit first field, as in "12", leaves "000" of the last one.
TEST(LineResult, TwentyOneByteForm) {
    struct Case {
        std::uint8_t code;
        const char* payload;
        const char* text;
        int negatives;
    };
    const Case cases[] = {
        {0, "a;b;2;15;42;", "001234,3,Ok;2;15;0042", 0},
        {22, "a;b;2;15;42;", "001234,3,16;2;15;0042", 0},
        {5, "a;b;2;15;42;", "001234,3,Er;2;15;0042", 0},
        {0, "a;b;;x;", "001234,3,Ok;0;00;0000", 0},
        {0, "", "001234,3,Ok;0;00;0000", 0},
        {0, "a;b;-2;-15;7;", "001234,3,Ok;0;00;0007", 2},
        {0, "a;b;12;1;1;", "001234,3,Ok;12;01;000", 0},
    };
    for (const Case& c : cases) {
        // Counts the callback calls, one per negative field, as the -2 and -15 case expects 2.
        int negatives = 0;
        EXPECT_EQ(FormatLineResultWithTotals(1234, 3, c.payload, c.code,
                                             [&](int, std::string_view) { ++negatives; }),
                  c.text)
            << c.payload;
        EXPECT_EQ(negatives, c.negatives) << c.payload;
    }
}

// Each test gets its own temporary folder; In and Out join names straight onto the configured
// paths, so those paths end in a separator.
class InputFileTest : public ::testing::Test {
protected:
    InputFileTest() {
        settings_.InputPath = folder_.Sub("in");
        settings_.OutputPath = folder_.Sub("out");
    }
    InputFile MakeInput() {
        // Logged text is collected in log_ for the tests to inspect. The trailing 1 is the same
        // for every instance, so two instances draw the same unique names first (see
        // UniqueNamesAvoidExistingFiles).
        return InputFile(settings_, [this](const std::string& text) { log_.push_back(text); }, 1);
    }
    std::string In(const std::string& name) const { return settings_.InputPath + name; }
    std::string Out(const std::string& name) const { return settings_.OutputPath + name; }
    void FinishAndCheck(const char* action, const std::string& outputFolder,
                        std::optional<rlim_t> roomForBytes, bool moved);

    TempFolder folder_;
    ClientSettings settings_;
    std::vector<std::string> log_;
};

// Seven lines are shown, ending in CR LF, LF, CR or nothing. Only four are valid; blank and
// malformed lines are skipped but still counted in line numbers. The results are then written in
// any order, each into its own line's placeholder.
TEST_F(InputFileTest, ResultsAreWrittenInPlaceIntoTheirOwnLines) {
    const std::string content =
        "S,1,______,_,__;2;1.50;\r\n"
        "\r\n\n"
        "bad line\n"
        "N,12,______,_,__;_;__;____;\r"
        "P,07,______,_,__;text;\n"
        "S,1,______,_,__;";  // last line without an end
    WriteFile(In("sale.inp"), content);
    InputFile input = MakeInput();
    ASSERT_TRUE(input.OpenNextInputFile());
    EXPECT_EQ(input.FileName(), In("sale.inp"));

    std::vector<std::uint64_t> ids;
    while (input.ParseNextInputLine()) ids.push_back(input.NewestLine()->Id);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_TRUE(input.EndOfFile());
    // Every accepted line stays outstanding until a result is written for its id.
    EXPECT_EQ(input.OutstandingLines(), 4);
    // Numbered as an editor numbers them: CR LF, LF and CR alone each end a line.
    EXPECT_EQ(input.LineNumberOf(ids[0]), 1);
    EXPECT_EQ(input.LineNumberOf(ids[1]), 5);
    EXPECT_EQ(input.LineNumberOf(ids[2]), 6);
    EXPECT_EQ(input.LineNumberOf(ids[3]), 7);

    // Out of order: newest first, the oldest last.
    EXPECT_EQ(input.WriteLineResult(ids[3], 99, 1, 0), ResultWrite::Written);
    // The N line's placeholder "______,_,__;_;__;____" is 21 bytes, exactly what the totals result
    // "001234,3,Ok;2;15;0042" fills.
    EXPECT_EQ(input.WriteLineResultWithTotals(ids[1], 1234, 3, "x;y;2;15;42;", 0), ResultWrite::Written);
    EXPECT_EQ(input.WriteLineResult(ids[2], 5, 0, 22), ResultWrite::Written);
    EXPECT_EQ(input.WriteLineResult(ids[0], 1234, 0, 0), ResultWrite::Written);
    // no longer outstanding
    EXPECT_EQ(input.WriteLineResult(ids[0], 1, 1, 1), ResultWrite::NotOutstanding);
    EXPECT_EQ(input.OutstandingLines(), 0);
    // With the fixture's default settings, the finished file lands in the output folder as
    // sale.OUT and the input is removed.
    input.FinishInputFile();

    EXPECT_EQ(ReadFile(Out("sale.OUT")),
              "S,1,001234,0,Ok;2;1.50;\r\n"
              "\r\n\n"
              "bad line\n"
              "N,12,001234,3,Ok;2;15;0042;\r"
              "P,07,000005,0,Er;text;\n"
              "S,1,000099,1,Ok;");
    EXPECT_FALSE(std::filesystem::exists(In("sale.inp")));
}

// Totals need the room of a totals line: on a sale line they would overwrite its data.
TEST_F(InputFileTest, TotalsAreNotWrittenBeyondTheResultPlaceOfALineOfAnotherKind) {
    WriteFile(In("a.inp"), "S,1,______,_,__;2;15;\n");
    InputFile input = MakeInput();
    ASSERT_TRUE(input.OpenNextInputFile());
    ASSERT_TRUE(input.ParseNextInputLine());
    const std::uint64_t id = input.NewestLine()->Id;
    // A sale line's result place is only 11 bytes, so the 21-byte totals form is refused, and the
    // file and the outstanding count stay unchanged.
    EXPECT_EQ(input.WriteLineResultWithTotals(id, 44, 1, "1;2;2;15;42;", 0), ResultWrite::NotOutstanding);
    EXPECT_EQ(ReadFile(In("a.inp")), "S,1,______,_,__;2;15;\n");
    EXPECT_EQ(input.OutstandingLines(), 1);
}

TEST_F(InputFileTest, LineNotExecutedShowsItsPlaceholderAgain) {
    WriteFile(In("a.inp"), "S,1,______,_,__;x;\n");
    InputFile input = MakeInput();
    ASSERT_TRUE(input.OpenNextInputFile());
    ASSERT_TRUE(input.ParseNextInputLine());
    const std::uint64_t id = input.NewestLine()->Id;
    EXPECT_EQ(input.WritePendingResult(id, 12, 3), ResultWrite::Written);
    EXPECT_EQ(ReadFile(In("a.inp")), "S,1,000012,3,??;x;\n");
    EXPECT_FALSE(input.HasUnsoldLines());
    EXPECT_EQ(input.WriteUnsold(id), ResultWrite::Written);
    EXPECT_EQ(ReadFile(In("a.inp")), "S,1,______,_,__;x;\n");
    EXPECT_TRUE(input.HasUnsoldLines());
    EXPECT_EQ(input.OutstandingLines(), 1);
    input.KeepInputFile();
}

TEST_F(InputFileTest, FileWithoutValidLinesYieldsNoLine) {
    // The cases are an empty file, only line ends, lines whose results are already filled in, and
    // lines too short or with register 0.
    const char* contents[] = {"", "\r\n\r\n", "S,1,001234,0,Ok;2;1.50;\r\nP,2,000001,0,Er;\r\n",
                              "short\nS,0,______,_,__;\n"};
    for (const char* content : contents) {
        // Each pass writes a.INP again; the finish at the end of the pass removes it, so the next
        // pass starts from the new content.
        WriteFile(In("a.INP"), content);
        InputFile input = MakeInput();
        ASSERT_TRUE(input.OpenNextInputFile());
        EXPECT_FALSE(input.ParseNextInputLine()) << content;
        EXPECT_TRUE(input.EndOfFile());
        input.FinishInputFile();
    }
}

// The .inp extension matches in any case. c.txt and the directory dir.INP are skipped. Files are
// taken in name order, and a finished file is gone, so the next open gets the next name.
TEST_F(InputFileTest, SearchIgnoresCaseAndTakesTheFirstFileByName) {
    WriteFile(In("b.Inp"), "x");
    WriteFile(In("a.inp"), "x");
    WriteFile(In("c.txt"), "x");
    std::filesystem::create_directory(In("dir.INP"));
    InputFile input = MakeInput();
    ASSERT_TRUE(input.OpenNextInputFile());
    EXPECT_EQ(input.FileName(), In("a.inp"));
    input.FinishInputFile();
    ASSERT_TRUE(input.OpenNextInputFile());
    EXPECT_EQ(input.FileName(), In("b.Inp"));
    input.FinishInputFile();
    EXPECT_FALSE(input.OpenNextInputFile());
}

TEST_F(InputFileTest, FileHeldByTheWritingApplicationIsLeftAlone) {
    WriteFile(In("a.inp"), "S,1,______,_,__;\n");
    WriteFile(In("b.inp"), "S,1,______,_,__;\n");
    {
        // Another open held exclusively on a.inp stands for the application still writing it.
        ExclusiveFile writer(In("a.inp"), O_RDWR);
        ASSERT_TRUE(writer.IsOpen());
        InputFile input = MakeInput();
        // b.inp is free, yet nothing opens: the search does not skip past a held first file.
        EXPECT_FALSE(input.OpenNextInputFile());  // the first file holds up the others
        EXPECT_TRUE(input.FileName().empty());
    }
    InputFile input = MakeInput();
    ASSERT_TRUE(input.OpenNextInputFile());
    // While in work the file is ours alone.
    ExclusiveFile other(In("a.inp"), O_RDWR);
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(InputFileTest, OutputActions) {
    struct Case {
        const char* action;
        const char* outputName;  // nullptr: the file is deleted
    };
    // REPLACE overwrites day.OUT, APPEND adds to it, and UNIQUE writes a new Wx-prefixed name
    // beside it. Actions match only in upper case: "replace" and the empty action behave like
    // NO_OUTPUT, deleting the input and leaving the old output alone.
    const Case cases[] = {
        {"REPLACE", "day.OUT"}, {"APPEND", "day.OUT"}, {"UNIQUE", "unique"},
        {"replace", nullptr},   {"NO_OUTPUT", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        // A fresh folder per case keeps the outputs of one action from affecting the next.
        TempFolder folder;
        settings_.InputPath = folder.Sub("in");
        settings_.OutputPath = folder.Sub("out");
        settings_.Action = c.action;
        WriteFile(Out("day.OUT"), "old\n");
        WriteFile(In("day.inp"), "new\n");
        InputFile input = MakeInput();
        ASSERT_TRUE(input.OpenNextInputFile());
        input.FinishInputFile();
        EXPECT_FALSE(std::filesystem::exists(In("day.inp"))) << c.action;
        if (c.outputName == nullptr) {
            EXPECT_EQ(ReadFile(Out("day.OUT")), "old\n") << c.action;
            // Besides the untouched old output, nothing new was written.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings_.OutputPath),
                                    std::filesystem::directory_iterator()),
                      1);
        } else if (std::string(c.outputName) == "unique") {
            std::vector<std::string> names;
            for (auto& entry : std::filesystem::directory_iterator(settings_.OutputPath)) {
                names.push_back(entry.path().filename().string());
            }
            ASSERT_EQ(names.size(), 2u);
            // Directory order is unspecified, so the unique name is whichever entry is not
            // day.OUT.
            std::string unique = names[0] == "day.OUT" ? names[1] : names[0];
            EXPECT_TRUE(IsUniqueName(unique, "Wx", "OUT")) << unique;
            EXPECT_EQ(ReadFile(Out(unique)), "new\n");
        } else if (std::string(c.action) == "APPEND") {
            EXPECT_EQ(ReadFile(Out("day.OUT")), "old\nnew\n");
        } else {
            EXPECT_EQ(ReadFile(Out("day.OUT")), "new\n");
        }
    }
}

TEST_F(InputFileTest, FailedAppendKeepsTheInputAndLogsIt) {
    settings_.Action = "APPEND";
    // A directory at the output's path makes the append fail.
    std::filesystem::create_directory(Out("day.OUT"));  // the output cannot be opened
    const std::string content = "S,1,______,_,__;\n";
    WriteFile(In("day.inp"), content);
    InputFile input = MakeInput();
    ASSERT_TRUE(input.OpenNextInputFile());
    // On failure the input stays byte for byte, and exactly one "Cannot append" line is logged.
    input.FinishInputFile();
    EXPECT_EQ(ReadFile(In("day.inp")), content);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("Cannot append"), std::string::npos) << log_[0];

    // Once the output can be written the next finish appends it and removes the input.
    std::filesystem::remove(Out("day.OUT"));
    // The same input file is found again and this time appended to a freshly created output.
    ASSERT_TRUE(input.OpenNextInputFile());
    input.FinishInputFile();
    EXPECT_EQ(ReadFile(Out("day.OUT")), content);
    EXPECT_FALSE(std::filesystem::exists(In("day.inp")));
}

// The names in `folder`.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    // Entries come in directory order, which is unspecified; callers compare only sizes or single
    // names.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Finishes "day.inp" of `content` with `action` into `outputFolder`; `roomForBytes` limits
// the files written meanwhile. Then checks that the file was moved whole into the output
// folder as its only file, or else kept whole with "Cannot move" logged.
void InputFileTest::FinishAndCheck(const char* action, const std::string& outputFolder,
                                   std::optional<rlim_t> roomForBytes, bool moved) {
    // The line is 16 bytes of shape, 200 'x' bytes and a line end, 217 bytes in all. A 16-byte
    // size limit therefore stops a copy partway.
    const std::string content = "S,1,001234,0,Ok;" + std::string(200, 'x') + "\n";
    const std::string name = std::string(action) + " into " + outputFolder;
    settings_.Action = action;
    settings_.OutputPath = outputFolder;
    log_.clear();
    WriteFile(In("day.inp"), content);
    InputFile input = MakeInput();
    ASSERT_TRUE(input.OpenNextInputFile()) << name;
    {
        // The limit is scoped to this block, so only the finish runs under it and the later reads
        // and removals do not.
        std::optional<FileSizeLimit> full;
        if (roomForBytes) full.emplace(*roomForBytes);
        // The finish reports ActionApplied even when the move fails and the input is kept.
        EXPECT_EQ(input.FinishInputFile(), FinishOutcome::ActionApplied) << name;
    }
    if (moved) {
        EXPECT_FALSE(std::filesystem::exists(In("day.inp"))) << name;
        const std::vector<std::string> written = NamesIn(outputFolder);
        ASSERT_EQ(written.size(), 1u) << name;
        EXPECT_EQ(ReadFile(outputFolder + written[0]), content) << name;
        EXPECT_TRUE(log_.empty()) << name;
        // Removed so that the next call on the same folder again expects a single file.
        std::filesystem::remove(outputFolder + written[0]);
    } else {
        EXPECT_EQ(ReadFile(In("day.inp")), content) << name;
        // A missing output folder must stay without files if it exists at all; it is not required
        // to exist.
        if (std::filesystem::exists(outputFolder)) {
            EXPECT_TRUE(NamesIn(outputFolder).empty()) << name;
        }
        ASSERT_EQ(log_.size(), 1u) << name;
        // rfind with position 0 is a prefix test: the log line must begin with "Cannot move" and
        // the input's path.
        EXPECT_EQ(log_[0].rfind("Cannot move " + In("day.inp"), 0), 0u) << log_[0];
    }
}

TEST_F(InputFileTest, FailedMoveToAMissingOutputFolderKeepsTheInput) {
    for (const char* action : {"REPLACE", "UNIQUE"}) {
        // With REPLACE and UNIQUE, moving into a folder that does not exist keeps the input and
        // logs the failure once.
        FinishAndCheck(action, folder_.Path() + "missing/", std::nullopt, false);
    }
}

TEST_F(InputFileTest, MoveAcrossFileSystemsCopiesAndDeletesOrKeepsTheInput) {
    // The helper yields an empty path when /dev/shm is missing or shares a file system with the
    // test folder.
    OtherFileSystemFolder other(folder_.Path());
    if (other.Path().empty()) {
        GTEST_SKIP() << "/dev/shm is missing or on the file system of " << folder_.Path()
                     << ": no move across file systems to test";
    }
    for (const char* action : {"REPLACE", "UNIQUE"}) {
        // Across file systems a move cannot be a rename, so the file is copied whole and the input
        // deleted.
        FinishAndCheck(action, other.Path(), std::nullopt, true);
        // The copy runs out of room: the part copied goes, the input stays.
        FinishAndCheck(action, other.Path(), 16, false);
    }
}

// An output landing in the input folder with the input extension in any case would be read again
// as an input. Reaching that folder through "./", "..", or a symbolic link counts the same. The
// finish then returns KeptOutputNamesInput, leaves the file untouched and logs one line.
TEST_F(InputFileTest, OutputThatWouldBeAnInputFileKeepsTheFile) {
    const std::string content = "S,1,001234,0,Ok;x;\n";
    struct Case {
        const char* action;
        const char* outputExt;
        const char* outputFolder;  // below the test's folder; "in" is the input folder
    };
    const Case cases[] = {
        {"REPLACE", "INP", "in/"},       // the target is the input file itself
        {"REPLACE", "inp", "in/"},       // another name, but an input file too
        {"REPLACE", "Inp", "in/./"},
        {"REPLACE", "INP", "in-link/"},  // a symbolic link to the input folder
        {"REPLACE", "INP", "out/../in/"},
        {"APPEND", "INP", "in/"},
        {"APPEND", "inp", "in/"},
        {"UNIQUE", "inp", "in/"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.action) + " " + c.outputExt + " " + c.outputFolder;
        TempFolder folder;
        folder.Sub("out");
        settings_.Action = c.action;
        settings_.InputPath = folder.Sub("in");
        settings_.OutputPath = folder.Path() + c.outputFolder;
        settings_.OutputExt = c.outputExt;
        // Made in every case, though only the "in-link/" case uses it; each case has a fresh
        // folder, so the link never exists already.
        std::filesystem::create_directory_symlink(settings_.InputPath, folder.Path() + "in-link");
        log_.clear();
        WriteFile(In("day.INP"), content);
        InputFile input = MakeInput();
        ASSERT_TRUE(input.OpenNextInputFile()) << name;
        EXPECT_EQ(input.FinishInputFile(), FinishOutcome::KeptOutputNamesInput) << name;
        EXPECT_EQ(NamesIn(settings_.InputPath), std::vector<std::string>{"day.INP"}) << name;
        EXPECT_EQ(ReadFile(In("day.INP")), content) << name;
        ASSERT_EQ(log_.size(), 1u) << name;
        EXPECT_EQ(log_[0].rfind("Cannot finish " + In("day.INP") + ": its output ", 0), 0u) << log_[0];
        EXPECT_NE(log_[0].find("would be an input file; the file is kept"), std::string::npos) << log_[0];

        // Finished again, it stays again; with another output folder it goes there.
        ASSERT_TRUE(input.OpenNextInputFile());
        EXPECT_EQ(input.FinishInputFile(), FinishOutcome::KeptOutputNamesInput) << name;
        settings_.OutputPath = folder.Path() + "out/";
        ASSERT_TRUE(input.OpenNextInputFile());
        EXPECT_EQ(input.FinishInputFile(), FinishOutcome::ActionApplied) << name;
        EXPECT_TRUE(NamesIn(settings_.InputPath).empty()) << name;
        ASSERT_EQ(NamesIn(settings_.OutputPath).size(), 1u) << name;
    }
}

// The file in work loses its name to a new file (written aside and renamed into place):
// finishing it works on what is open and never touches the new file; where the file sold
// cannot go out, it is kept in the input folder under a name of its own.
TEST_F(InputFileTest, FileSoldWhoseNameWentToANewFileIsFinishedFromWhatIsOpen) {
    const std::string sold = "S,1,000011,1,Ok;a1;\n";
    const std::string handedOver = "S,1,______,_,__;b1;\n";
    struct Case {
        const char* name;
        const char* action;
        const char* outputFolder;  // below the test's folder
        bool keep;                 // KeepInputFile in place of FinishInputFile
        const char* output;        // the file sold in the output folder, or nullptr
    };
    const Case cases[] = {
        {"replace", "REPLACE", "out/", false, "day.OUT"},
        {"append", "APPEND", "out/", false, "day.OUT"},
        {"no output", "NO_OUTPUT", "out/", false, nullptr},
        {"replace into a missing folder", "REPLACE", "missing/", false, nullptr},
        {"kept", "REPLACE", "out/", true, nullptr},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        settings_.InputPath = folder.Sub("in");
        folder.Sub("out");
        settings_.OutputPath = folder.Path() + c.outputFolder;
        settings_.Action = c.action;
        log_.clear();
        WriteFile(In("day.inp"), sold);
        InputFile input = MakeInput();
        ASSERT_TRUE(input.OpenNextInputFile()) << c.name;
        // Written aside and renamed over day.inp: the name now belongs to a new file, while
        // InputFile still has the old one open.
        WriteFile(In("day.new"), handedOver);
        std::filesystem::rename(In("day.new"), In("day.inp"));
        if (c.keep) {
            input.KeepInputFile();
        } else {
            EXPECT_EQ(input.FinishInputFile(), FinishOutcome::ActionApplied) << c.name;
        }
        // In every case the file under the name, handed over, is untouched. The open file's
        // content, sold, goes to the output or, when it cannot go out, is kept as Wx########.INP
        // in the input folder. Each case logs something.
        EXPECT_EQ(ReadFile(In("day.inp")), handedOver) << c.name;
        std::vector<std::string> names = NamesIn(settings_.InputPath);
        if (c.output) {
            EXPECT_EQ(names, std::vector<std::string>{"day.inp"}) << c.name;
            EXPECT_EQ(ReadFile(settings_.OutputPath + c.output), sold) << c.name;
        } else if (std::string(c.action) == "NO_OUTPUT") {
            EXPECT_EQ(names, std::vector<std::string>{"day.inp"}) << c.name;
            EXPECT_TRUE(NamesIn(settings_.OutputPath).empty()) << c.name;
        } else {
            // Kept under a unique name with the input extension: sold again if it must be.
            ASSERT_EQ(names.size(), 2u) << c.name;
            const std::string kept = names[0] == "day.inp" ? names[1] : names[0];
            EXPECT_TRUE(IsUniqueName(kept, "Wx", "INP")) << kept;
            EXPECT_EQ(ReadFile(In(kept)), sold) << c.name;
        }
        EXPECT_FALSE(log_.empty()) << c.name;
    }
}

// What a kill left of a finish: the record written, and the output partly or wholly
// written, or another file under the input's name. The next start writes each output once.
TEST_F(InputFileTest, FinishThatAKillInterruptedIsCompletedOnce) {
    struct Case {
        std::string name;
        std::string action;
        std::string outputName;
        std::string outputBefore;  // the output's bytes before the finish; "-": none
        std::string outputLeft;    // what the kill left there; "-": none
        bool inputReplaced = false;  // another file was handed over under the input's name
        std::string outputAfter;
        bool inputStays = false;
    };
    const std::string sold = "S,1,000011,1,Ok;a1;\nS,1,000012,1,Ok;a2;\n";
    const std::string earlier = "S,1,000010,1,Ok;z0;\n";
    const std::string other = "S,1,______,_,__;b1;\n";
    const std::vector<Case> cases{
        {"appended whole", "APPEND", "a.OUT", earlier, earlier + sold, false, earlier + sold},
        {"appended in part", "APPEND", "a.OUT", earlier, earlier + sold.substr(0, 9), false, earlier + sold},
        {"appended in part to no output", "APPEND", "a.OUT", "-", sold.substr(0, 9), false, sold},
        {"not appended", "APPEND", "a.OUT", earlier, earlier, false, earlier + sold},
        {"output taken away meanwhile", "APPEND", "a.OUT", earlier, "-", false, sold},
        {"another file under the input's name", "APPEND", "a.OUT", earlier, earlier + sold, true,
         earlier + sold, true},
        {"copied whole", "UNIQUE", "Wx00000001.OUT", "-", sold, false, sold},
        {"copied in part", "UNIQUE", "Wx00000001.OUT", "-", sold.substr(0, 9), false, "-"},
        {"replaced in part", "REPLACE", "a.OUT", "-", sold.substr(0, 9), false, sold},
    };
    // FinishingRecordPathFor derives the record's path from this store path; a new InputFile given
    // the store picks up the record.
    const std::string store = folder_.Path() + "wexhaven.passed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.Action = c.action;
        std::filesystem::remove_all(settings_.OutputPath);
        std::filesystem::create_directories(settings_.OutputPath);
        WriteFile(In("a.inp"), sold);
        // Zero-initialised so that only what stat fills in is read.
        struct stat info {};
        ASSERT_EQ(::stat(In("a.inp").c_str(), &info), 0);
        // The record stands for a finish in progress. It holds the input's device, inode and size,
        // a digest of its bytes, and the output's size before the finish (-1 when none). It also
        // holds the action and both paths. Writing it first and then leaving the output as a kill
        // would have left it sets up the state a restart meets.
        FinishingRecord(FinishingRecordPathFor(store), nullptr)
            .Write({info.st_dev, info.st_ino, info.st_size, BytesDigest(sold), 0,
                    c.outputBefore == "-" ? -1 : static_cast<off_t>(c.outputBefore.size()), c.action, In("a.inp"),
                    Out(c.outputName)});
        // "-" leaves no output. A partial APPEND, as earlier plus 9 bytes of sold, is expected to
        // be cut back to earlier and appended whole; a partial UNIQUE copy is expected to vanish
        // and be rewritten under another name.
        if (c.outputLeft != "-") WriteFile(Out(c.outputName), c.outputLeft);
        // When the name now holds the unsold other file, the record's inode no longer matches, so
        // that file must not be written out and must stay.
        if (c.inputReplaced) {
            WriteFile(In("a.new"), other);
            std::filesystem::rename(In("a.new"), In("a.inp"));
        }
        // The store path turns on the record: the first open is expected to complete the
        // interrupted finish before handing out files.
        InputFile input(settings_, nullptr, 1, store);
        // Every file is drained of lines. One with accepted lines is to be sold, so it is kept and
        // the loop stops; any other is finished.
        while (input.OpenNextInputFile()) {
            while (input.ParseNextInputLine()) {
            }
            if (input.LinesAccepted() > 0) {
                input.KeepInputFile();  // a file to sell: it stays
                break;
            }
            input.FinishInputFile();
        }
        // A completed recovery leaves no record behind.
        EXPECT_FALSE(std::filesystem::exists(FinishingRecordPathFor(store)));
        EXPECT_EQ(std::filesystem::exists(In("a.inp")), c.inputStays);
        std::vector<std::string> written;
        for (const auto& entry : std::filesystem::directory_iterator(settings_.OutputPath)) {
            written.push_back(ReadFile(entry.path().string()));
        }
        if (c.outputAfter == "-") {
            // The part is taken back and the file written anew under a name of its own.
            ASSERT_EQ(written.size(), 1u);
            EXPECT_EQ(written[0], sold);
            EXPECT_FALSE(std::filesystem::exists(Out(c.outputName)));
        } else {
            EXPECT_EQ(written, std::vector<std::string>{c.outputAfter});
        }
        // Clears a file that stayed, so the next case starts from an empty input folder.
        std::filesystem::remove(In("a.inp"));
    }
}

TEST_F(InputFileTest, UniqueNamesAvoidExistingFiles) {
    InputFile first = MakeInput();
    // The name is expected to keep only "Wxy" of the "Wxyz" prefix, as "Wxy" plus eight digits
    // plus ".OUT".
    std::string name = first.MakeUniqueOutputName(settings_.OutputPath, "Wxyz", "OUT");
    EXPECT_TRUE(IsUniqueName(name, "Wxy", "OUT")) << name;
    WriteFile(Out(name), "");
    InputFile sameSeed = MakeInput();  // would draw the same name first
    // Built with the same trailing 1, this instance would draw the same name first; the file now
    // there forces another.
    EXPECT_NE(sameSeed.MakeUniqueOutputName(settings_.OutputPath, "Wxyz", "OUT"), name);
}

// With no file open, every call gives its empty answer: -1 from ReadInputByte, no line,
// NotOutstanding, NothingOpen, and no file to open.
TEST_F(InputFileTest, NothingHappensWithoutAFile) {
    InputFile input = MakeInput();
    EXPECT_EQ(input.ReadInputByte(), -1);
    EXPECT_FALSE(input.ParseNextInputLine());
    EXPECT_TRUE(input.EndOfFile());
    EXPECT_EQ(input.WriteLineResult(1, 0, 0, 0), ResultWrite::NotOutstanding);
    EXPECT_EQ(input.FinishInputFile(), FinishOutcome::NothingOpen);
    EXPECT_FALSE(input.OpenNextInputFile());
}

}  // namespace
}  // namespace ecr
