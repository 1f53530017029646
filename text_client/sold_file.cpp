/*
 * Finishes an input file that is held open exclusively. MoveTo renames it to a target, either
 * replacing the target or refusing an existing one, and checks through the open file that the file
 * moved was the one held. When the rename crosses devices it copies the bytes instead and then
 * removes the original. AppendTo and CopyTo read the held file's content from an offset and write
 * it durably. Removal renames the file aside before unlinking it, and PutBack restores a newcomer
 * that took the name meanwhile.
 */
#include "text_client/sold_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "text_client/file_bytes.h"
#include "text_client/whole_file.h"

namespace ecr {
namespace {

// How many suffixes AsideName tries, 0 to 99, before it keeps the last one.
constexpr unsigned kAsideAttempts = 100;

// The bytes of an open file from `from` on, whatever its read position.
bool ReadFrom(int fd, off_t from, std::string& content) {
    std::optional<std::string> whole = ReadWholeFile(fd);
    if (!whole) return false;
    // An offset past the end gives an empty string; with 10 bytes and `from` 4, bytes 4 to 9 are
    // kept.
    content = whole->substr(std::min<std::size_t>(whole->size(), static_cast<std::size_t>(from)));
    return true;
}

// Renames `from` to `to` unless `to` exists. A file system without RENAME_NOREPLACE gets a
// hard link and an unlink, which refuse an existing target just as well.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL is taken to mean the flag is unsupported; any other error fails without the fallback.
    if (errno != EINVAL) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    return ::unlink(from.c_str()) == 0;
}

// A free name beside `path` that the search for input files does not find (it does not end
// with the input extension).
std::string AsideName(const std::string& path) {
    // For example, "/in/a.txt" under pid 42 gives "/in/a.txt.~finishing-42-0", then "-1" and so
    // on.
    const std::string stem = path + ".~finishing-" + std::to_string(::getpid()) + "-";
    std::string name;
    for (unsigned attempt = 0; attempt < kAsideAttempts; ++attempt) {
        name = stem + std::to_string(attempt);
        if (!FileExists(name)) break;
    }
    return name;
}

}  // namespace

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

SoldFile::SoldFile(const ExclusiveFile& file, const std::string& path, LogSink log)
    : file_(file), path_(path), log_(std::move(log)) {}

void SoldFile::Log(const std::string& text) const {
    if (log_) log_(text);
}

bool SoldFile::MoveTo(const std::string& target, AtTarget atTarget, const std::function<void()>& written) {
    if (AtPath()) {
        const bool moved = atTarget == AtTarget::Replace ? ::rename(path_.c_str(), target.c_str()) == 0
                                                         : RenameNoReplace(path_, target);
        if (moved) {
            // The name may have been given to a new file after the open, so the moved file must be
            // the one held open.
            if (file_.IsAt(target)) {
                if (written) written();
                return true;
            }
            // A new file took the name between the check and the move.
            PutBack(target);
        } else if (errno != EXDEV) {
            return false;
        }
    }
    std::string error;
    if (!CopyTo(target, error)) return false;
    // The callback runs once the target holds the bytes, before the original leaves the input
    // folder.
    if (written) written();
    RemoveFromInputFolder();
    return true;
}

bool SoldFile::AppendTo(const std::string& target, std::string& error, off_t from) {
    ExclusiveFile out(target, O_WRONLY | O_CREAT);
    if (!out.IsOpen()) {
        errno = out.LastError();
        error = ErrnoText("cannot open " + target);
        return false;
    }
    std::string content;
    if (!ReadFrom(file_.Descriptor(), from, content)) {
        error = ErrnoText("cannot read " + path_);
        return false;
    }
    // The old end is kept so that a failed write can be cut back to it.
    const off_t oldLength = ::lseek(out.Descriptor(), 0, SEEK_END);
    if (oldLength < 0) {
        error = ErrnoText("cannot seek " + target);
        return false;
    }
    if (!WriteAll(out.Descriptor(), content) ||
        ::fsync(out.Descriptor()) != 0) {
        error = ErrnoText("cannot write " + target);
        // A half-written copy would repeat at the next try: take it back.
        if (::ftruncate(out.Descriptor(), oldLength) != 0) {
            error += "; " + ErrnoText("cannot cut back");
        }
        return false;
    }
    if (!out.Close()) {
        errno = out.LastError();
        error = ErrnoText("cannot close " + target);
        return false;
    }
    return true;
}

bool SoldFile::CopyTo(const std::string& target, std::string& error, off_t from) {
    std::string content;
    if (!ReadFrom(file_.Descriptor(), from, content)) {
        error = ErrnoText("cannot read " + path_);
        return false;
    }
    // O_EXCL makes the copy fail rather than overwrite an existing target.
    ExclusiveFile out(target, O_WRONLY | O_CREAT | O_EXCL);
    if (!out.IsOpen()) {
        errno = out.LastError();
        error = ErrnoText("cannot create " + target);
        return false;
    }
    bool written = WriteAll(out.Descriptor(), content) &&
                   ::fsync(out.Descriptor()) == 0;
    if (written && !out.Close()) {
        errno = out.LastError();
        written = false;
    }
    if (!written) {
        // The unlink below may change errno, so the write's error is kept and restored for the
        // caller.
        const int failure = errno;
        error = ErrnoText("cannot write " + target);
        ::unlink(target.c_str());
        errno = failure;
        return false;
    }
    return true;
}

bool SoldFile::RemoveFromInputFolder() {
    if (!AtPath()) return true;
    const std::string aside = AsideName(path_);
    // Renaming first lets the check below see whether the held file was really at the name before
    // anything is deleted.
    if (::rename(path_.c_str(), aside.c_str()) != 0) {
        removeError_ = errno;
        return false;
    }
    if (!file_.IsAt(aside)) {
        // A new file took the name between the check and the rename.
        PutBack(aside);
        // The held file is gone from the input folder; the newcomer has been handled by PutBack.
        return true;
    }
    if (::unlink(aside.c_str()) != 0) Log(ErrnoText("Cannot delete " + path_ + " (renamed " + aside + ")"));
    return true;
}

void SoldFile::PutBack(const std::string& from) {
    // Without replace, so a file handed over under the name meanwhile is not overwritten; failing
    // that, it stays under `from`.
    if (RenameNoReplace(from, path_)) {
        Log("A new file was handed over as " + path_ +
            " while the file sold under that name was finished; it waits for the next tick");
        return;
    }
    Log(ErrnoText("A new file handed over as " + path_ +
                  " while the file sold under that name was finished is left as " + from));
}

}  // namespace ecr
