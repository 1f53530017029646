/*
 * Keeps the record of one finish in a small text file: Write replaces it whole, Read parses it
 * back or rejects it, and Clear deletes it. An empty path turns all three into no-ops, with Write
 * still reporting success. Both paths go through EscapedStoreText, so each takes exactly one line
 * and Read can take the file as four lines.
 */
#include "text_client/finishing_record.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "text_client/file_bytes.h"
#include "text_client/passed_over_files.h"
#include "text_client/sold_file.h"
#include "text_client/whole_file.h"

namespace ecr {
namespace {

constexpr char kRecordHeader[] = "wexhaven.finishing 1";

}  // namespace

std::string FinishingRecordPathFor(const std::string& passedOverStore) {
    if (passedOverStore.empty()) return {};
    const std::string extension = kPassedOverStoreExtension;
    std::string stem = passedOverStore;
    // The store's extension is swapped for the record's: a store named "x" plus that extension
    // gives "x.finishing". A name that lacks the extension, or is no longer than it, just gets
    // ".finishing" added; an empty store gives an empty path, which disables the record.
    if (stem.size() > extension.size() && stem.ends_with(extension)) stem.resize(stem.size() - extension.size());
    return stem + kFinishingRecordExtension;
}

FinishingRecord::FinishingRecord(std::string path, LogSink log) : path_(std::move(path)), log_(std::move(log)) {}

void FinishingRecord::Log(const std::string& text) const {
    if (log_) log_(text);
}

bool FinishingRecord::Write(const Finish& finish) {
    if (path_.empty()) return true;
    char digest[17];
    // Sixteen lowercase hexadecimal digits with leading zeros, plus the terminating null; exactly
    // the form Read accepts.
    std::snprintf(digest, sizeof digest, "%016" PRIx64, finish.digest);
    const std::string content = std::string(kRecordHeader) + "\n" + std::to_string(finish.device) + " " +
                                std::to_string(finish.inode) + " " + std::to_string(finish.size) + " " + digest +
                                " " + std::to_string(finish.from) + " " + std::to_string(finish.targetLength) + " " +
                                finish.action + "\n" + EscapedStoreText(finish.inputPath) + "\n" +
                                EscapedStoreText(finish.target) + "\n";
    // A false result only stops the caller's Recorded step; the finish itself goes on.
    if (ReplaceWholeFile(path_, content)) return true;
    Log(ErrnoText("Cannot write " + path_ + " (a kill before the file is finished may write its output twice)"));
    return false;
}

std::optional<FinishingRecord::Finish> FinishingRecord::Read() const {
    if (path_.empty()) return std::nullopt;
    std::ifstream in(path_, std::ios::binary);
    // A missing record is the usual case and is not logged.
    if (!in) return std::nullopt;
    std::string header, numbers, input, target;
    std::getline(in, header);
    std::getline(in, numbers);
    std::getline(in, input);
    // All four lines must be there; a record cut short is treated like one that cannot be parsed.
    const bool complete = static_cast<bool>(std::getline(in, target));
    std::istringstream fields(numbers);
    unsigned long long device = 0, inode = 0;
    long long size = 0, from = 0, targetLength = 0;
    std::string digest;
    Finish finish;
    // The action is read as a single space-free token; checking the digest for exactly 16
    // hexadecimal digits lets stoull below parse it without throwing.
    if (!complete || header != kRecordHeader ||
        !(fields >> device >> inode >> size >> digest >> from >> targetLength >> finish.action) ||
        digest.size() != 16 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
        Log(path_ + " not understood; it is left out");
        return std::nullopt;
    }
    finish.device = static_cast<dev_t>(device);
    finish.inode = static_cast<ino_t>(inode);
    finish.size = static_cast<off_t>(size);
    finish.digest = std::stoull(digest, nullptr, 16);
    finish.from = static_cast<off_t>(from);
    finish.targetLength = static_cast<off_t>(targetLength);
    finish.inputPath = UnescapedStoreText(input);
    finish.target = UnescapedStoreText(target);
    return finish;
}

void FinishingRecord::Clear() {
    if (path_.empty()) return;
    // ENOENT means there is nothing to remove, which is what the call wants.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) Log(ErrnoText("Cannot remove " + path_));
}

}  // namespace ecr
