#pragma once

// What the selling client is about to finish, written down before the output is written, so
// that a kill (or a power cut) between writing the output and removing the input does not
// make the next start write the output again: the next start finds the input file it names
// still there, sees that the output holds its bytes already, and removes the input without
// writing anything. A reader of the output folder sees the output written, then the input
// removed, as without the record.
//
// The record lies beside the store of the files passed over (passed_over_files.h), named
// like it with the extension ".finishing": the first line "wexhaven.finishing 1", then the
// device, inode, length and digest (16 hexadecimal digits) of the input file, the length
// already written out earlier, the output's length before (-1: there was none) and the
// action; then the input's path and the output's, each on a line of its own ("\" and line
// ends written as "\\" and "\n"). It is replaced whole (synced) and removed once the file
// is finished.
//
// Threads: one object belongs to the input file of the selling loop (main thread).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ecr {

inline constexpr char kFinishingRecordExtension[] = ".finishing";

class FinishingRecord {
public:
    using LogSink = std::function<void(const std::string& text)>;

    struct Finish {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::uint64_t digest = 0;  // of its `size` bytes
        off_t from = 0;            // the bytes before it were written out by an earlier finish
        off_t targetLength = -1;   // the output's length before it is written; -1: none
        std::string action;
        std::string inputPath;
        std::string target;
    };

    // `path` "": nothing is recorded.
    FinishingRecord(std::string path, LogSink log);

    // Writes `finish` and brings it to the disk; false (logged) when it could not.
    bool Write(const Finish& finish);
    // The finish recorded, if any (a record that cannot be read is logged and ignored).
    std::optional<Finish> Read() const;
    void Clear();

private:
    void Log(const std::string& text) const;

    std::string path_;
    LogSink log_;
};

// The store of the files passed over is `passedOverStore`: the record beside it.
std::string FinishingRecordPathFor(const std::string& passedOverStore);

}  // namespace ecr
