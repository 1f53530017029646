#pragma once

// The input files that the selling client passes over although the search finds them, kept
// in a small file of the program's own so that a new start passes them over too:
// - a finished file that could not be removed from the input folder (its output is written,
//   or its action writes none): finishing it again would write its output again;
// - a finished file that could not be moved out of the input folder (its output is the file
//   moved, so none is written): finishing it again would only fail again;
// - a file set aside for a check that could be neither moved into "check" nor renamed: its
//   lines would be sold again before a person has checked the line whose outcome it does
//   not show.
// A file is known by its device, inode and name, and by the bytes it held when it was passed
// over (their length and digest). A change of its metadata alone (a chmod, a hard link that
// a backup tool makes, a touch) changes nothing. Lines added to a finished file (the other
// application appends under its lock) make it an input file again from where it ended:
// the added lines are sold, and the output gets only what it has not had yet. Its entry goes
// once the name no longer holds that file with those bytes: a person edited it (in place or
// anew), moved it away, or handed another file over under its name; a file set aside for a
// check to which anything was added counts as mended.
//
// The store begins with the line "wexhaven.passed 2" and holds one line per file: device,
// inode, length, change time (seconds and nanoseconds), the digest of its bytes (16
// hexadecimal digits), the reason ("removal", "unmoved" or "check") and the path, with "\" and line
// ends written as "\\" and "\n". A store of the earlier form (no first line, no digest) is
// read too: a file that its name still holds unchanged gets its digest, any other is no
// longer passed over, and the store is written anew in this form. It is replaced whole
// (written aside, synced and renamed) and removed when no file is left; a store that cannot
// be read or written is logged and the files are passed over for this run only.
//
// Threads: one object belongs to the input file of the selling loop (main thread).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace ecr {

// The store lies beside the program's INI file, named like it with this extension.
inline constexpr char kPassedOverStoreExtension[] = ".passed";

class PassedOverFiles {
public:
    using LogSink = std::function<void(const std::string& text)>;

    enum class Reason { NotRemoved, NotMoved, NotSetAside };

    struct Entry {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec changed{};
        Reason reason = Reason::NotRemoved;
        std::string path;
        std::uint64_t digest = 0;  // of its `size` bytes
    };

    // What the name of a file passed over holds now.
    enum class Seen {
        NotPassedOver,  // another file, none, or the file changed: an input file like any
        Unchanged,      // the file with the bytes it had (its metadata may have changed)
        LinesAdded,     // a finished file to which bytes were added after its old end (not one
                        // set aside for a check: that counts as mended)
    };
    struct Look {
        Seen seen = Seen::NotPassedOver;
        off_t finishedLength = 0;  // LinesAdded: the bytes already finished
        off_t writtenLength = 0;   // LinesAdded: of them, those its output has had
    };

    // Reads the store at `storePath`; "" keeps the files in memory only.
    PassedOverFiles(std::string storePath, LogSink log);

    // Passes over the file `path` whose open descriptor is `fd`, as it is now.
    void Add(int fd, const std::string& path, Reason reason);

    // What `path` holds. A change of the metadata alone is taken into the entry (saved).
    Look LookAt(const std::string& path);
    // True when `path` holds a file passed over, unchanged.
    bool Holds(const std::string& path) { return LookAt(path).seen == Seen::Unchanged; }

    // Forgets the files whose name no longer holds them unchanged (saved when any went).
    void ForgetChanged();

    const std::vector<Entry>& Entries() const { return entries_; }

private:
    void Load();
    void Save();
    // What the name of `entry` holds now; the entry takes a new change time when only the
    // metadata changed (`changed` is then set).
    Seen SeenAs(Entry& entry, bool& changed) const;
    void Log(const std::string& text) const;

    std::string storePath_;
    LogSink log_;
    std::vector<Entry> entries_;
};

// What the status window and the log say of a file passed over: its path and why.
std::string PassedOverText(const PassedOverFiles::Entry& entry);

}  // namespace ecr
