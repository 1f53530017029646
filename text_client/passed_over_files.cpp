#include "text_client/passed_over_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "text_client/file_bytes.h"
#include "text_client/sold_file.h"
#include "text_client/whole_file.h"

namespace ecr {
namespace {

constexpr char kNotRemovedWord[] = "removal";
constexpr char kNotMovedWord[] = "unmoved";
constexpr char kNotSetAsideWord[] = "check";
constexpr char kStoreHeader[] = "wexhaven.passed 2";

bool SameChangeTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const PassedOverFiles::Entry& entry, const struct stat& info) {
    return entry.device == info.st_dev && entry.inode == info.st_ino;
}

}  // namespace

PassedOverFiles::PassedOverFiles(std::string storePath, LogSink log)
    : storePath_(std::move(storePath)), log_(std::move(log)) {
    Load();
}

void PassedOverFiles::Log(const std::string& text) const {
    if (log_) log_(text);
}

void PassedOverFiles::Load() {
    if (storePath_.empty()) return;
    std::ifstream in(storePath_, std::ios::binary);
    if (!in) return;  // none kept yet
    bool earlierForm = true;
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        if (first) {
            first = false;
            if (line == kStoreHeader) {
                earlierForm = false;
                continue;
            }
        }
        std::istringstream fields(line);
        unsigned long long device = 0, inode = 0;
        long long size = 0, seconds = 0, nanoseconds = 0;
        std::string digest, reason;
        fields >> device >> inode >> size >> seconds >> nanoseconds;
        if (!earlierForm) fields >> digest;
        if (!(fields >> reason) || fields.get() != ' ' ||
            (!earlierForm && (digest.size() != 16 || digest.find_first_not_of("0123456789abcdef") != std::string::npos))) {
            Log("Line of " + storePath_ + " not understood: " + line);
            continue;
        }
        std::string rest;
        std::getline(fields, rest);
        Entry entry;
        entry.device = static_cast<dev_t>(device);
        entry.inode = static_cast<ino_t>(inode);
        entry.size = static_cast<off_t>(size);
        entry.changed.tv_sec = static_cast<time_t>(seconds);
        entry.changed.tv_nsec = static_cast<long>(nanoseconds);
        entry.reason = reason == kNotSetAsideWord ? Reason::NotSetAside
                       : reason == kNotMovedWord  ? Reason::NotMoved
                                                  : Reason::NotRemoved;
        entry.path = UnescapedStoreText(rest);
        if (!earlierForm) {
            entry.digest = std::stoull(digest, nullptr, 16);
        } else {
            // The earlier form knew a file by its change time: one that its name still holds
            // so gets the digest of its bytes now; any other had changed for it too.
            ReadOnlyFile file(entry.path);
            struct stat info {};
            std::optional<std::uint64_t> bytes;
            if (file.Fd() >= 0 && ::fstat(file.Fd(), &info) == 0 && SameFile(entry, info) &&
                entry.size == info.st_size && SameChangeTime(entry.changed, info.st_ctim)) {
                bytes = DigestOfFirstBytes(file.Fd(), entry.size);
            }
            if (!bytes) {
                Log(entry.path + " is no longer passed over: it was changed or moved away");
                continue;
            }
            entry.digest = *bytes;
        }
        entries_.push_back(std::move(entry));
    }
    if (earlierForm && !first) Save();  // in the present form
}

void PassedOverFiles::Save() {
    if (storePath_.empty()) return;
    if (entries_.empty()) {
        if (::unlink(storePath_.c_str()) != 0 && errno != ENOENT) {
            Log(ErrnoText("Cannot remove " + storePath_));
        }
        return;
    }
    std::string content = std::string(kStoreHeader) + "\n";
    for (const Entry& entry : entries_) {
        char digest[17];
        std::snprintf(digest, sizeof digest, "%016" PRIx64, entry.digest);
        content += std::to_string(entry.device) + " " + std::to_string(entry.inode) + " " +
                   std::to_string(entry.size) + " " + std::to_string(entry.changed.tv_sec) + " " +
                   std::to_string(entry.changed.tv_nsec) + " " + digest + " " +
                   (entry.reason == Reason::NotSetAside ? kNotSetAsideWord
                    : entry.reason == Reason::NotMoved  ? kNotMovedWord
                                                        : kNotRemovedWord) +
                   " " +
                   EscapedStoreText(entry.path) + "\n";
    }
    if (!ReplaceWholeFile(storePath_, content)) {
        Log(ErrnoText("Cannot write " + storePath_ +
                      " (the files passed over are passed over only until the program ends)"));
    }
}

void PassedOverFiles::Add(int fd, const std::string& path, Reason reason) {
    struct stat info {};
    std::optional<std::uint64_t> digest;
    if (::fstat(fd, &info) == 0) digest = DigestOfFirstBytes(fd, info.st_size);
    if (!digest) {
        Log(ErrnoText("Cannot pass over " + path));
        return;
    }
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return entry.path == path; }),
                   entries_.end());
    entries_.push_back({info.st_dev, info.st_ino, info.st_size, info.st_ctim, reason, path, *digest});
    Save();
}

PassedOverFiles::Seen PassedOverFiles::SeenAs(Entry& entry, bool& changed) const {
    struct stat info {};
    if (::stat(entry.path.c_str(), &info) != 0) {
        // A name that cannot be looked at just now (a folder that cannot be read) still
        // holds what it held.
        return errno != ENOENT && errno != ENOTDIR ? Seen::Unchanged : Seen::NotPassedOver;
    }
    if (!SameFile(entry, info)) return Seen::NotPassedOver;
    if (info.st_size == entry.size && SameChangeTime(info.st_ctim, entry.changed)) return Seen::Unchanged;
    // Something changed: its bytes tell what.
    ReadOnlyFile file(entry.path);
    struct stat opened {};
    if (file.Fd() < 0 || ::fstat(file.Fd(), &opened) != 0 || !SameFile(entry, opened)) {
        // Not readable just now (or replaced since): nothing tells that its bytes changed.
        return file.Fd() < 0 && errno != ENOENT ? Seen::Unchanged : Seen::NotPassedOver;
    }
    if (opened.st_size < entry.size || DigestOfFirstBytes(file.Fd(), entry.size) != entry.digest) {
        return Seen::NotPassedOver;
    }
    if (opened.st_size == entry.size) {
        entry.changed = opened.st_ctim;  // the metadata alone
        changed = true;
        return Seen::Unchanged;
    }
    return entry.reason == Reason::NotSetAside ? Seen::NotPassedOver : Seen::LinesAdded;
}

PassedOverFiles::Look PassedOverFiles::LookAt(const std::string& path) {
    auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
    if (entry == entries_.end()) return {};
    bool changed = false;
    const Seen seen = SeenAs(*entry, changed);
    const off_t finished = entry->size;
    const bool written = entry->reason == Reason::NotRemoved;
    if (changed) Save();
    if (seen != Seen::LinesAdded) return {seen, 0, 0};
    return {seen, finished, written ? finished : 0};
}

void PassedOverFiles::ForgetChanged() {
    bool changed = false;
    const auto gone = std::remove_if(entries_.begin(), entries_.end(), [&](Entry& entry) {
        const bool held = SeenAs(entry, changed) != Seen::NotPassedOver;
        if (!held) Log(entry.path + " is no longer passed over: it was changed or moved away");
        return !held;
    });
    if (gone != entries_.end()) {
        entries_.erase(gone, entries_.end());
        changed = true;
    }
    if (changed) Save();
}

std::string PassedOverText(const PassedOverFiles::Entry& entry) {
    return entry.path + (entry.reason == PassedOverFiles::Reason::NotSetAside
                             ? " (set aside for a check, but it could not be moved)"
                             : " (finished, but it could not be removed)");
}

}  // namespace ecr
