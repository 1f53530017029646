/*
 * Turns the lines of input files into requests, writes each result back over the placeholder in
 * that line, and finishes each file by the output action in the settings. OpenNextInputFile first
 * settles a finish left unfinished at the last stop, then takes the first matching file that is
 * not passed over and that it can lock. ParseNextInputLine reads lines from position_ through a
 * chunk buffer and queues each valid one in outstanding_ under a new id; the Write methods
 * overwrite the line's result bytes at its ResultOffset and then drop or mark the line.
 * FinishInputFile, KeepInputFile or SetAsideForCheck ends the file and closes it, after which
 * OpenNextInputFile starts the cycle again.
 */
#include "text_client/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "netcontroller/nc_fields.h"
#include "platform/dir_search.h"
#include "platform/program_path.h"
#include "text_client/file_bytes.h"
#include "text_client/output_target.h"

namespace ecr {
namespace {

// Request data is cut to this many bytes, both before and after the "1;" prefix is put in front.
constexpr std::size_t kMaxShortString = 255;
// Shorter lines are rejected, which also keeps the index checks at 1, 3 and 4 inside the line.
constexpr std::size_t kMinLineLength = 16;
// The bytes of a result on an ordinary line, e.g. "000042,3,Ok".
constexpr std::size_t kResultLength = 11;
// The bytes a totals line has room for: an 11-byte result, then ";d;dd;dddd".
constexpr std::size_t kTotalsResultLength = 21;
constexpr std::size_t kReadChunk = 4096;
// How many names MoveToFreeName tries before it gives up.
constexpr unsigned kCheckNameAttempts = 100;
constexpr std::uint8_t erSyntaxCode = 5;
constexpr std::uint8_t erNotExecutedCode = 22;

// Accepts an optional leading "+", then what from_chars accepts for an int, and nothing after it:
// "+7" gives 7, while "7x", "", "+" and values beyond int give nullopt.
std::optional<int> ReadSignedDecimal(std::string_view text) {
    int value = 0;
    const char* begin = text.data();
    if (!text.empty() && text.front() == '+') ++begin;
    auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || begin == end) return std::nullopt;
    return value;
}

std::string CodeText(std::uint8_t code, bool totalsForm) {
    if (code == 0) return "Ok";
    // Code 0 gives "Ok"; erSyntaxCode gives "Er" in both forms, erNotExecutedCode only in the
    // ordinary form; any other code is shown as two uppercase hexadecimal digits, e.g. 0x1A as
    // "1A".
    if (code == erSyntaxCode || (!totalsForm && code == erNotExecutedCode)) return "Er";
    char text[3];
    std::snprintf(text, sizeof text, "%.2X", code);
    return text;
}

// "%.6d,%.1d,%s" of number, digit and code text, cut to the 11 bytes of a result.
std::string FormatResultWithCodeText(std::int32_t number, std::uint8_t digit, const std::string& codeText) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6d,%.1d,%s", number, digit, codeText.c_str());
    // A number of more than six digits or a negative one makes the text longer; the cut keeps the
    // write inside the line's room.
    return std::string(text).substr(0, kResultLength);
}

// The placeholder from its first underscore: what a line shows that is still to be sold.
std::string UnsoldLineResult() { return std::string(kResultPlaceholder).substr(1, kResultLength); }

// True when a move out of `inputFolder` that failed with `error` failed because nothing may
// be taken out of that folder (read-only, or not ours to change).
bool InputFolderKeeps(const std::string& inputFolder, int error) {
    // Other errors say nothing about the folder, so a later move may still succeed.
    if (error != EACCES && error != EPERM && error != EROFS) return false;
    const std::string folder = inputFolder.empty() ? "." : inputFolder;
    // AT_EACCESS checks with the effective ids, those the moves run under; only a folder that is
    // not writable for them makes every later try fail as well.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0;
}

}  // namespace

// A letter in either case gives its COP value; any other letter makes ParseInputLine reject the
// line.
std::optional<std::uint8_t> CopOfLetter(char letter) {
    switch (letter) {
        case 'S': case 's': return 4;
        case 'P': case 'p': return 5;
        case 'T': case 't': return 6;
        case 'C': case 'c': return 8;
        case 'I': case 'i': return 9;
        case 'H': case 'h': return 10;
        case 'F': case 'f': return 11;
        case 'N': case 'n': return 12;
        case 'Z': case 'z': return 13;
        case 'A': case 'a': return 14;
        case 'Y': case 'y': return 15;
        default: return std::nullopt;
    }
}

std::optional<RequestLine> ParseInputLine(std::string_view line, std::uint32_t lineStart,
                                          bool sellWithExtPlu, TextEncoding encoding) {
    // A line is a letter, a comma, a register number of one or two characters, then
    // kResultPlaceholder, whose first byte is the comma after the number, then the data. For
    // "S,12" followed by the placeholder, numberLength is 2 and the placeholder starts at index 4.
    if (line.size() < kMinLineLength || line[1] != ',') return std::nullopt;
    std::size_t numberLength;
    if (line[3] == ',') {
        numberLength = 1;
    } else if (line[4] == ',') {
        numberLength = 2;
    } else {
        return std::nullopt;
    }
    // Anything that is not a number gives 0, so the check below rejects it together with numbers
    // outside 1 to 16.
    int registerNumber = ReadSignedDecimal(line.substr(2, numberLength)).value_or(0);
    if (registerNumber < 1 || registerNumber > 16) return std::nullopt;
    const std::size_t placeholderAt = 2 + numberLength;
    const std::string_view placeholder = kResultPlaceholder;
    if (line.substr(placeholderAt, placeholder.size()) != placeholder) return std::nullopt;
    auto cop = CopOfLetter(line[0]);
    if (!cop) return std::nullopt;

    std::string data(line.substr(placeholderAt + placeholder.size()).substr(0, kMaxShortString));
    // A totals line must carry exactly kTotalsPlaceholder as its data.
    if (*cop == copTotals && data != kTotalsPlaceholder) return std::nullopt;
    if (*cop == copSell && !sellWithExtPlu) {
        // Without the extended PLU setting a sell request gets "1;" in front of its data, and the
        // result is cut to 255 bytes again.
        data = ("1;" + data).substr(0, kMaxShortString);
    }
    // Converted after the cut; the conversion keeps the byte count.
    if (encoding == TextEncoding::Dos) data = DosToWindows(data);

    RequestLine request;
    request.RegisterNumber = registerNumber;
    request.COP = *cop;
    request.Data = std::move(data);
    // Counted from the start of the file: the line's start, plus the placeholder's position, plus
    // one to skip its leading comma. With the line at byte 100 and the placeholder at index 4, the
    // result is written from byte 105.
    request.ResultOffset = lineStart + static_cast<std::uint32_t>(placeholderAt + 1);
    return request;
}

std::string DosToWindows(std::string_view data) {
    std::string result(data);
    for (char& c : result) {
        auto byte = static_cast<std::uint8_t>(c);
        // Each byte from 0x80 up is raised by 0x40 within 8 bits, e.g. 0x80 becomes 0xC0; lower
        // bytes stay as they are.
        if (byte >= 0x80) c = static_cast<char>(static_cast<std::uint8_t>(byte + 0x40));
    }
    return result;
}

std::string FormatLineResult(std::int32_t number, std::uint8_t digit, std::uint8_t code) {
    return FormatResultWithCodeText(number, digit, CodeText(code, false));
}

std::string FormatPendingLineResult(std::int32_t number, std::uint8_t digit) {
    // The same layout, with kOutcomeNotKnownCode in place of the code text, for a line whose
    // outcome is not yet known.
    return FormatResultWithCodeText(number, digit, kOutcomeNotKnownCode);
}

std::string FormatLineResultWithTotals(
    std::int32_t number, std::uint8_t digit, std::string_view payload, std::uint8_t code,
    const std::function<void(int field, std::string_view text)>& onNegative) {
    int totals[3] = {0, 0, 0};
    // Fields 3 to 5 of the reply payload become the three totals; a missing or non-numeric field
    // gives 0.
    for (int field = 3; field <= 5; ++field) {
        std::string text = nc::GetField(payload, static_cast<std::size_t>(field));
        int value = ReadSignedDecimal(text).value_or(0);
        if (value < 0) {
            // The line has room for digits only; a sign would push the rest out of place.
            if (onNegative) onNegative(field, text);
            value = 0;
        }
        totals[field - 3] = value;
    }
    char text[96];
    // The widths are minimums: number 42, digit 3, code 0 and totals 1, 2 and 3 give
    // "000042,3,Ok;1;02;0003", exactly 21 bytes; wider values are cut at 21.
    std::snprintf(text, sizeof text, "%.6d,%.1d,%s;%.1d;%.2d;%.4d", number, digit,
                  CodeText(code, true).c_str(), totals[0], totals[1], totals[2]);
    return std::string(text).substr(0, kTotalsResultLength);
}

// The finishing record's path is derived from the passed-over store's name, and is empty when that
// name is empty.
InputFile::InputFile(const ClientSettings& settings, LogSink log, std::uint32_t seed,
                     std::string passedOverStore)
    : settings_(settings),
      log_(std::move(log)),
      random_(seed),
      passedOver_(passedOverStore, log_),
      finishing_(FinishingRecordPathFor(passedOverStore), log_) {}

void InputFile::Log(const std::string& text) const {
    if (log_) log_(text);
}

bool InputFile::OpenNextInputFile() {
    // Whatever belonged to the previous file is dropped before the search starts.
    file_ = ExclusiveFile();
    outstanding_.clear();
    fileName_.clear();
    // No input file is opened until a recorded finish is settled: while its input file is locked,
    // each call returns false here.
    if (!finishRecovered_) RecoverInterruptedFinish();
    if (!finishRecovered_) return false;
    passedOver_.ForgetChanged();
    const auto names = FindMatchingFiles(settings_.InputPath, InputFilePattern(settings_));
    // Names no longer found are dropped, so a file that comes back under one of them is logged
    // again if it cannot be opened.
    std::erase_if(notOpened_, [&](const auto& entry) {
        return std::find(names.begin(), names.end(), FileNameOf(entry.first)) == names.end();
    });
    for (const std::string& name : names) {
        std::string path = settings_.InputPath + name;
        PassedOverFiles::Look look = passedOver_.LookAt(path);
        // Files passed over and unchanged since are skipped without being opened.
        if (look.seen == PassedOverFiles::Seen::Unchanged) continue;
        ExclusiveFile opened(path, O_RDWR);
        if (!opened.IsOpen()) {
            const int error = opened.LastError();
            // Another process holds it (the other application still writes it): it comes
            // first once it is released.
            if (error == EWOULDBLOCK) return false;
            if (error != ENOENT) LogNotOpened(path, error);  // ENOENT: gone since the search
            continue;
        }
        notOpened_.erase(path);
        if (look.seen == PassedOverFiles::Seen::LinesAdded) {
            look = passedOver_.LookAt(path);  // as it is now that it is ours
            if (look.seen == PassedOverFiles::Seen::Unchanged) continue;
        }
        const bool linesAdded = look.seen == PassedOverFiles::Seen::LinesAdded;
        // How much of the file already went to the output; the finish then writes only the rest
        // when it appends or copies into a UNIQUE name.
        writtenLength_ = linesAdded ? look.writtenLength : 0;
        if (linesAdded) {
            Log("Lines were added to " + path + " after it was finished: they are sold" +
                std::string(writtenLength_ > 0 ? ", and only they are written out" : ""));
        }
        file_ = std::move(opened);
        fileName_ = path;
        newestRegister_ = 0;
        linesAccepted_ = 0;
        endOfFile_ = false;
        // The lines finished before are not sold again.
        position_ = static_cast<std::uint32_t>(linesAdded ? look.finishedLength : 0);
        // With an empty buffer at 0, the next ReadInputByte reads from the new file.
        buffer_.clear();
        bufferStart_ = 0;
        return true;
    }
    return false;
}

void InputFile::LogNotOpened(const std::string& path, int error) {
    struct stat info {};
    // A file that is gone, or cannot be looked at, is not logged.
    if (::stat(path.c_str(), &info) != 0) return;  // gone meanwhile
    // Device, inode and status-change time mark the file's state: the same unopenable file is
    // logged once, and again only after it is replaced or its status changes.
    const auto stamp = std::make_tuple(info.st_dev, info.st_ino,
                                       static_cast<std::int64_t>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec);
    auto logged = notOpened_.find(path);
    if (logged != notOpened_.end() && logged->second == stamp) return;
    notOpened_[path] = stamp;
    Log("Cannot open input file " + path + ": " + std::strerror(error) +
        "; it is passed over while it cannot be opened");
}

// Gives a byte 0 to 255, -1 with no file open, -2 when a read failed, -3 at the end of the file.
// Bytes come from a 4096-byte window at bufferStart_, which pread fills again whenever position_
// leaves it, so moving position_ back just reads those bytes again.
int InputFile::ReadInputByte() {
    if (!file_.IsOpen()) return -1;
    if (position_ < bufferStart_ || position_ >= bufferStart_ + buffer_.size()) {
        buffer_.resize(kReadChunk);
        ssize_t n;
        do {
            n = ::pread(file_.Descriptor(), buffer_.data(), buffer_.size(), position_);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            buffer_.clear();
            return -2;
        }
        buffer_.resize(static_cast<std::size_t>(n));
        bufferStart_ = position_;
        // endOfFile_ is set here and cleared by every byte returned, so bytes appended later are
        // read once position_ reaches them.
        if (n == 0) {
            endOfFile_ = true;
            return -3;
        }
    }
    endOfFile_ = false;
    return static_cast<std::uint8_t>(buffer_[position_++ - bufferStart_]);
}

InputFile::LineRead InputFile::ReadInputLine() {
    LineRead line;
    int byte;
    do {
        // The start is taken before each read, so it ends up at the line's first byte, past any
        // line ends skipped.
        line.start = position_;
        byte = ReadInputByte();
    } while (byte == '\r' || byte == '\n');
    // Any negative value also ends the line, so the last line of a file needs no line end.
    while (byte >= 0 && byte != '\r' && byte != '\n') {
        line.text += static_cast<char>(byte);
        byte = ReadInputByte();
    }
    // Without this, ParseNextInputLine would keep retrying a read that fails.
    if (byte == -2) endOfFile_ = true;  // a read failure ends the file
    return line;
}

bool InputFile::ParseNextInputLine() {
    if (!file_.IsOpen()) {
        endOfFile_ = true;
        return false;
    }
    // Lines that do not parse are skipped without a log; the loop stops at the first request or at
    // the end of the file.
    for (;;) {
        LineRead line = ReadInputLine();
        auto request = ParseInputLine(line.text, line.start, settings_.SELL_WITH_EXT_PLU,
                                      settings_.Encoding);
        if (request) {
            OutstandingLine accepted;
            // The request's fields fill the base part of the outstanding line; ids keep rising
            // over the object's life, since nextId_ is not reset here.
            static_cast<RequestLine&>(accepted) = std::move(*request);
            accepted.Id = nextId_++;
            newestRegister_ = accepted.RegisterNumber;
            ++linesAccepted_;
            outstanding_.push_back(std::move(accepted));
            return true;
        }
        if (endOfFile_) return false;
    }
}

const OutstandingLine* InputFile::NewestLine() const {
    return outstanding_.empty() ? nullptr : &outstanding_.back();
}

const OutstandingLine* InputFile::FindLine(std::uint64_t id) const {
    for (const OutstandingLine& line : outstanding_) {
        if (line.Id == id) return &line;
    }
    return nullptr;
}

ResultWrite InputFile::WriteAt(std::uint64_t id, const std::string& bytes, LineShows shows,
                               bool synced) {
    if (!file_.IsOpen()) return ResultWrite::NotOutstanding;
    auto line = outstanding_.begin();
    while (line != outstanding_.end() && line->Id != id) ++line;
    if (line == outstanding_.end()) return ResultWrite::NotOutstanding;
    // Only a totals line has room for the totals: on any other line they would overwrite
    // its data.
    const std::size_t room = line->COP == copTotals ? kTotalsResultLength : kResultLength;
    // A result too long for its line is not written; it is reported as not outstanding, and the
    // line stays queued.
    if (bytes.size() > room) {
        Log("Result of " + std::to_string(bytes.size()) + " bytes not written into " + fileName_ +
            ": its line has room for " + std::to_string(room));
        return ResultWrite::NotOutstanding;
    }
    ssize_t n;
    do {
        n = ::pwrite(file_.Descriptor(), bytes.data(), bytes.size(), line->ResultOffset);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(bytes.size())) {
        // A short pwrite leaves errno unset, so EIO is set for the log.
        if (n >= 0) errno = EIO;  // a short write over bytes that exist
        Log(ErrnoText("Cannot write the result into " + fileName_));
        return ResultWrite::Failed;
    }
    // Only WriteSendingResult passes synced; a failed sync is reported as a failed write even
    // though the bytes may already be in the file.
    if (synced && ::fdatasync(file_.Descriptor()) != 0) {
        Log(ErrnoText("Cannot bring the result written into " + fileName_ + " to the disk"));
        return ResultWrite::Failed;
    }
    // A result removes the line; the not-known marker keeps it but flags it, so HasUnsoldLines
    // does not count it; the placeholder makes it unsold again.
    switch (shows) {
        case LineShows::Result:
            outstanding_.erase(line);
            break;
        case LineShows::OutcomeNotKnown:
            line->OutcomePending = true;
            break;
        case LineShows::Placeholder:
            line->OutcomePending = false;
            break;
    }
    return ResultWrite::Written;
}

ResultWrite InputFile::WriteLineResult(std::uint64_t id, std::int32_t number, std::uint8_t digit,
                                       std::uint8_t code) {
    return WriteAt(id, FormatLineResult(number, digit, code), LineShows::Result);
}

ResultWrite InputFile::WriteLineResultWithTotals(std::uint64_t id, std::int32_t number,
                                                 std::uint8_t digit, std::string_view payload,
                                                 std::uint8_t code) {
    auto onNegative = [this](int field, std::string_view text) {
        Log("Negative total in field " + std::to_string(field) + " of the reply (" +
            std::string(text) + ") written as 0");
    };
    return WriteAt(id, FormatLineResultWithTotals(number, digit, payload, code, onNegative),
                   LineShows::Result);
}

ResultWrite InputFile::WriteSendingResult(std::uint64_t id) {
    // Number 0 and digit 0 with the not-known code, brought to the disk before the call returns.
    return WriteAt(id, FormatPendingLineResult(0, 0), LineShows::OutcomeNotKnown, true);
}

ResultWrite InputFile::WritePendingResult(std::uint64_t id, std::int32_t number,
                                          std::uint8_t digit) {
    return WriteAt(id, FormatPendingLineResult(number, digit), LineShows::OutcomeNotKnown);
}

ResultWrite InputFile::WriteUnsold(std::uint64_t id) {
    // Writes the placeholder back, so the line reads as unsold again.
    return WriteAt(id, UnsoldLineResult(), LineShows::Placeholder);
}

int InputFile::LineNumberOf(std::uint64_t id) const {
    const OutstandingLine* line = FindLine(id);
    if (!line || !file_.IsOpen()) return 0;
    // The bytes between the line's start and its result hold no line end.
    int lineEnds = 0;
    bool afterCr = false;
    std::string chunk(kReadChunk, '\0');
    // ResultOffset lies inside the line, so bytes past it are never read.
    for (std::uint32_t position = 0; position < line->ResultOffset;) {
        const std::size_t wanted = std::min<std::size_t>(chunk.size(), line->ResultOffset - position);
        const ssize_t n = ::pread(file_.Descriptor(), chunk.data(), wanted, position);
        if (n < 0 && errno == EINTR) continue;
        // A failed read or an early end gives 0, the same as an unknown id.
        if (n <= 0) return 0;
        for (ssize_t i = 0; i < n; ++i) {
            const char byte = chunk[static_cast<std::size_t>(i)];
            if (afterCr && byte != '\n') ++lineEnds;  // a CR alone
            if (byte == '\n') ++lineEnds;
            afterCr = byte == '\r';
        }
        position += static_cast<std::uint32_t>(n);
    }
    return lineEnds + 1;
}

bool InputFile::HasUnsoldLines() {
    if (!file_.IsOpen()) return false;
    for (const OutstandingLine& line : outstanding_) {
        if (!line.OutcomePending) return true;
    }
    // Otherwise reads ahead for a line that would parse, then restores position_ and endOfFile_,
    // so the look-ahead consumes nothing and ParseNextInputLine still finds that line.
    const std::uint32_t position = position_;
    const bool endOfFile = endOfFile_;
    bool found = false;
    while (!found) {
        const LineRead line = ReadInputLine();
        found = ParseInputLine(line.text, line.start, settings_.SELL_WITH_EXT_PLU,
                               settings_.Encoding)
                    .has_value();
        if (endOfFile_) break;
    }
    position_ = position;
    endOfFile_ = endOfFile;
    return found;
}

std::string InputFile::MakeUniqueOutputName(const std::string& path, std::string_view prefix,
                                            std::string_view extension) {
    // At most three prefix characters, then eight digits from 00000000 to 99999999: prefix "ABCD"
    // and a draw of 1234 give "ABC00001234." plus the extension. A name already in use is drawn
    // again.
    std::uniform_int_distribution<int> draw(0, 99'999'999);
    std::string name;
    do {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%.8d", draw(random_));
        name = std::string(prefix.substr(0, 3)) + digits + "." + std::string(extension);
    } while (FileExists(path + name));
    return name;
}

FinishOutcome InputFile::FinishInputFile() {
    if (!file_.IsOpen()) return FinishOutcome::NothingOpen;
    // Results for the dropped lines can no longer be written into this file.
    outstanding_.clear();
    // Still open and locked: an application that waits for the lock to hand a new file over
    // under this name gets it only once the file sold is out of the way.
    const FinishOutcome outcome = ApplyOutputAction();
    // The file is closed only after the output action.
    file_.Close();
    return outcome;
}

void InputFile::KeepInputFile() {
    if (!file_.IsOpen()) return;
    // A file still at its name stays there; only one replaced or removed meanwhile has its bytes
    // copied to a new name.
    outstanding_.clear();
    SoldFile sold(file_, fileName_, log_);
    KeepSold(sold);
    file_.Close();
}

std::string InputFile::SetAsideForCheck() {
    if (!file_.IsOpen()) return {};
    outstanding_.clear();
    SoldFile sold(file_, fileName_, log_);
    // The check folder is a subfolder of the input folder named kCheckFolderName.
    const std::string folder = settings_.InputPath + kCheckFolderName + "/";
    const std::string name(FileNameOf(fileName_));
    std::string kept;
    // A folder that exists already is used as it is.
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) {
        // Tries the file's own name first, then that name with ".1", ".2" and so on.
        kept = MoveToFreeName(sold, [&](unsigned attempt) {
            return folder + name + (attempt == 0 ? "" : "." + std::to_string(attempt));
        });
    }
    if (kept.empty()) {
        Log(ErrnoText("Cannot move " + fileName_ + " into " + folder));
        // Something else holds that name: beside the other input files, under a name that
        // the search for them does not match.
        kept = MoveToFreeName(sold, [&](unsigned attempt) {
            const std::string aside = name + "." + kCheckFolderName +
                                      (attempt == 0 ? "" : "." + std::to_string(attempt));
            // A name the input pattern would match gives an empty string, so that attempt is
            // skipped and the file is not taken up again as input.
            return WildcardMatchNoCase(aside, InputFilePattern(settings_)) ? std::string()
                                                                          : settings_.InputPath + aside;
        });
        if (kept.empty()) Log(ErrnoText("Cannot rename " + fileName_));
    }
    if (kept.empty()) {
        // Nothing can be moved in the input folder (it is read-only, say): it is not sold
        // again, also after a new start, until a person has dealt with it.
        passedOver_.Add(file_.Descriptor(), fileName_, PassedOverFiles::Reason::NotSetAside);
        Log(fileName_ + " stays in the input folder; it is passed over until it changes or is"
                        " moved away, and must be checked");
    } else {
        Log("Kept " + fileName_ + " as " + kept + " for a person to check");
    }
    file_.Close();
    return kept;
}

std::string InputFile::MoveToFreeName(SoldFile& sold,
                                      const std::function<std::string(unsigned attempt)>& nameFor) {
    // Up to 100 names; an empty name skips that attempt.
    for (unsigned attempt = 0; attempt < kCheckNameAttempts; ++attempt) {
        const std::string target = nameFor(attempt);
        if (target.empty()) continue;
        // Keep fails with EEXIST on a name in use, which leads on to the next name; any other
        // error ends the search.
        if (sold.MoveTo(target, SoldFile::AtTarget::Keep)) return target;
        if (errno != EEXIST) return {};
    }
    return {};
}

void InputFile::PassOverNotRemoved(const SoldFile& sold, const std::string& what, int error) {
    // Only while the name still holds the file sold; otherwise it holds another file or none, and
    // that must not be passed over.
    if (sold.AtPath()) PassOver(file_, fileName_, what, error);
}

void InputFile::PassOver(const ExclusiveFile& file, const std::string& path, const std::string& what, int error,
                         PassedOverFiles::Reason reason) {
    passedOver_.Add(file.Descriptor(), path, reason);
    Log("Passed over " + path + ": " + what + " (" + std::strerror(error) +
        "); it is not finished again until it changes or is moved away");
}

void InputFile::KeepSold(SoldFile& sold) {
    // Nothing to do while the file is still at its name.
    if (sold.AtPath()) return;
    // A new unique name in the input folder with the input extension, so the bytes sold are not
    // lost.
    const std::string kept = settings_.InputPath +
                             MakeUniqueOutputName(settings_.InputPath, kUniqueNamePrefix,
                                                  settings_.InputExt);
    std::string error;
    if (sold.CopyTo(kept, error)) {
        Log("The file sold as " + fileName_ + " is kept as " + kept +
            ": its name holds another file now, or none");
    } else {
        Log("Cannot keep the file sold as " + fileName_ + ": " + error);
    }
}

void InputFile::FinishStepDone(FinishStep step) {
    if (finishStepObserver_) finishStepObserver_(step);
}

void InputFile::RecordFinish(const std::string& target) {
    FinishingRecord::Finish finish;
    struct stat info {};
    std::optional<std::uint64_t> digest;
    // The digest covers the whole file as it is now, including lines written out earlier; `from`
    // tells recovery which part the output gets.
    if (::fstat(file_.Descriptor(), &info) == 0) digest = DigestOfFirstBytes(file_.Descriptor(), info.st_size);
    // Without a record the finish still goes on; only recovery after an interruption is lost for
    // it.
    if (!digest) {
        Log(ErrnoText("Cannot record the finish of " + fileName_));
        return;
    }
    finish.device = info.st_dev;
    finish.inode = info.st_ino;
    finish.size = info.st_size;
    finish.digest = *digest;
    finish.from = writtenLength_;
    struct stat output {};
    // -1 when no output exists yet; recovery then compares from byte 0 and removes, rather than
    // truncates, a partial output.
    finish.targetLength = ::stat(target.c_str(), &output) == 0 ? output.st_size : -1;
    finish.action = settings_.Action;
    finish.inputPath = fileName_;
    finish.target = target;
    if (finishing_.Write(finish)) FinishStepDone(FinishStep::Recorded);
}

void InputFile::RecoverInterruptedFinish() {
    const std::optional<FinishingRecord::Finish> finish = finishing_.Read();
    if (!finish) {
        finishRecovered_ = true;
        return;
    }
    ExclusiveFile input(finish->inputPath, O_RDWR);
    // finishRecovered_ stays false, so OpenNextInputFile tries this again before any other file.
    if (!input.IsOpen() && input.LastError() == EWOULDBLOCK) return;  // the next tick tries again
    finishRecovered_ = true;
    // Gone: removed as the finish meant to (or moved away by a person).
    if (!input.IsOpen()) {
        finishing_.Clear();
        return;
    }
    struct stat info {};
    const std::optional<std::string> bytes = ReadWholeFile(input.Descriptor());
    // Recovery acts only on the same file (device and inode) with the same length and digest.
    if (::fstat(input.Descriptor(), &info) != 0 || !bytes || info.st_dev != finish->device ||
        info.st_ino != finish->inode || info.st_size != finish->size || BytesDigest(*bytes) != finish->digest) {
        // Another file under the name, or one changed since: an input file like any.
        finishing_.Clear();
        return;
    }
    // Only the bytes after `from` went to the output; `from` is capped at the file's length.
    const std::string expected = bytes->substr(std::min<std::size_t>(bytes->size(), static_cast<std::size_t>(finish->from)));
    if (OutputHolds(*finish, expected)) {
        Log("The output of " + finish->inputPath + " was written to " + finish->target +
            " before the program ended, but the file was not removed: it is removed now, without"
            " writing its output again");
        SoldFile sold(input, finish->inputPath, log_);
        if (!sold.RemoveFromInputFolder()) {
            PassOver(input, finish->inputPath, "it cannot be removed from the input folder", sold.RemoveError());
        }
    }
    // Cleared in every case that gets here; when the output did not hold the bytes, the input
    // stays and is sold and finished like any input file.
    finishing_.Clear();
}

bool InputFile::OutputHolds(const FinishingRecord::Finish& finish, const std::string& expected) {
    // An APPEND output must hold the bytes at its old length; the output of any other action must
    // be exactly those bytes.
    const bool appended = finish.action == "APPEND";
    // For an APPEND whose output did not exist (-1), the bytes start at 0.
    const off_t at = appended ? std::max<off_t>(finish.targetLength, 0) : 0;
    std::optional<std::string> there;
    struct stat info {};
    {
        const ReadOnlyFile output(finish.target);
        if (output.Fd() < 0 || ::fstat(output.Fd(), &info) != 0) return false;
        // The output is closed again before any truncate or unlink below.
        there = ReadBytes(output.Fd(), at, appended ? expected.size() : static_cast<std::size_t>(info.st_size));
    }
    if (!there) return false;
    if (*there == expected && (appended || info.st_size == static_cast<off_t>(expected.size()))) return true;
    // Only a first part of it: the kill came while it was written. Taken back, so that the
    // finish writes it whole once.
    if (!there->empty() && there->size() < expected.size() && expected.starts_with(*there) &&
        info.st_size == at + static_cast<off_t>(there->size())) {
        // The output must end right after the matching part. E.g. APPEND with targetLength 100 and
        // 50 bytes expected: an output of 130 bytes whose last 30 are the first 30 expected is cut
        // back to 100; without an earlier output the file is removed.
        const bool takenBack = appended && finish.targetLength >= 0 ? ::truncate(finish.target.c_str(), at) == 0
                                                                     : ::unlink(finish.target.c_str()) == 0;
        Log(takenBack ? "The part of " + finish.inputPath + " written to " + finish.target +
                            " before the program ended is taken back"
                      : ErrnoText("Cannot take back the part of " + finish.inputPath + " written to " + finish.target));
    }
    // false leaves the input to be finished again from the start.
    return false;
}

FinishOutcome InputFile::ApplyOutputAction() {
    SoldFile sold(file_, fileName_, log_);
    if (!sold.AtPath()) {
        Log("The input file " + fileName_ +
            " was replaced or removed while in work: the file sold is finished from what is"
            " open, and a new file under its name waits for the next tick");
    }
    const std::string& action = settings_.Action;
    // An action that writes no file only removes the input.
    if (!OutputActionWritesFile(action)) {
        if (!sold.RemoveFromInputFolder()) {
            PassOverNotRemoved(sold, "it is finished, but it cannot be removed from the input folder",
                               sold.RemoveError());
        }
        FinishStepDone(FinishStep::InputLeft);
        FinishStepDone(FinishStep::Done);
        return FinishOutcome::ActionApplied;
    }
    const std::string_view name = FileNameOf(fileName_);
    // UNIQUE draws a new name in the output folder; any other action uses the input's name with
    // the output extension.
    const std::string outputName =
        action == "UNIQUE"
            ? MakeUniqueOutputName(settings_.OutputPath, kUniqueNamePrefix, settings_.OutputExt)
            : WithExtension(name, settings_.OutputExt);
    const std::string target = settings_.OutputPath + outputName;
    if (OutputNameIsInputFile(settings_, outputName)) {
        // REPLACE would delete the input before moving it, and any output there would be
        // finished again at the next tick: the file stays until the settings are mended.
        Log("Cannot finish " + fileName_ + ": its output " + target +
            " would be an input file; the file is kept");
        KeepSold(sold);
        return FinishOutcome::KeptOutputNamesInput;
    }
    // Recorded before any byte reaches the output, so an interruption from here on is found by
    // RecoverInterruptedFinish.
    RecordFinish(target);
    if (action == "APPEND") {
        std::string error;
        // Only the bytes from writtenLength_ on are appended.
        if (!sold.AppendTo(target, error, writtenLength_)) {
            finishing_.Clear();  // the output is as it was
            // Keep the input: it is appended at the next try, once the output can be written.
            Log("Cannot append " + fileName_ + " to " + target + ": " + error);
            KeepSold(sold);
            return FinishOutcome::ActionApplied;
        }
        FinishStepDone(FinishStep::OutputWritten);
        if (!sold.RemoveFromInputFolder()) {
            PassOverNotRemoved(sold, "it is appended to " + target + ", but it cannot be removed from the input folder",
                               sold.RemoveError());
        }
        FinishStepDone(FinishStep::InputLeft);
        // Cleared only after the input is dealt with; an interruption before this removes the
        // input at the next start.
        finishing_.Clear();
        FinishStepDone(FinishStep::Done);
        return FinishOutcome::ActionApplied;
    }
    // REPLACE removes an existing output first.
    if (action == "REPLACE" && FileExists(target)) ::unlink(target.c_str());
    bool written;
    if (action == "UNIQUE" && writtenLength_ > 0) {
        // Only what the output has not had yet goes into the new file.
        std::string error;
        written = sold.CopyTo(target, error, writtenLength_);
        if (written) {
            FinishStepDone(FinishStep::OutputWritten);
            sold.RemoveFromInputFolder();
        }
    } else {
        // The callback marks OutputWritten once the move has put the file at the target.
        written = sold.MoveTo(target, SoldFile::AtTarget::Replace,
                              [this] { FinishStepDone(FinishStep::OutputWritten); });
    }
    // errno is saved at once, since the calls below can change it.
    const int moveError = errno;
    if (!written) finishing_.Clear();  // nothing reached the output
    if (written) {
        PassOverNotRemoved(sold, "it is copied to " + target + ", but it cannot be removed from the input folder",
                           sold.RemoveError());
        FinishStepDone(FinishStep::InputLeft);
        finishing_.Clear();
        FinishStepDone(FinishStep::Done);
    } else if (const int error = moveError; InputFolderKeeps(settings_.InputPath, error)) {
        // It can never leave the folder: trying again at every tick would only log it again.
        // Nothing was written out: lines added to it later go out with the whole file.
        if (sold.AtPath()) {
            PassOver(file_, fileName_, "it cannot be moved out of the input folder to " + target, error,
                     PassedOverFiles::Reason::NotMoved);
        }
    } else {
        // The output side failed (a missing output folder, say): the next tick tries again.
        errno = error;
        // The move's error is restored so that ErrnoText reports it, not one from a later call.
        Log(ErrnoText("Cannot move " + fileName_));
        KeepSold(sold);
    }
    return FinishOutcome::ActionApplied;
}

}  // namespace ecr
