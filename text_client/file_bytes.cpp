/*
 * Reads bytes of an open descriptor at given offsets with pread, so the descriptor's own read
 * position is neither used nor moved, and digests them with 64-bit FNV-1a to tell whether a file
 * still holds the bytes it held before. The escaping pair turns text into a single line for a
 * store file and back.
 */
#include "text_client/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ecr {

// O_NONBLOCK keeps the open from waiting when the path names a FIFO; O_CLOEXEC keeps the
// descriptor out of programs started later.
ReadOnlyFile::ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> ReadBytes(int fd, off_t from, std::size_t length) {
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, bytes.data() + done, length - done, from + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // A zero read means the file ends before `length` bytes: the string is cut to what was
        // read, e.g. 6 bytes when 10 were asked for and only 6 follow `from`.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

std::optional<std::string> ReadWholeFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    // The length is taken once from fstat, so bytes added after that call are not read.
    return ReadBytes(fd, 0, static_cast<std::size_t>(info.st_size));
}

std::uint64_t BytesDigest(std::string_view bytes) {
    // The FNV-1a offset basis and prime; empty input gives the basis itself.
    std::uint64_t digest = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        digest ^= static_cast<std::uint8_t>(c);
        digest *= 0x100000001b3ull;
    }
    return digest;
}

std::optional<std::uint64_t> DigestOfFirstBytes(int fd, off_t length) {
    if (length < 0) return std::nullopt;
    const std::optional<std::string> bytes = ReadBytes(fd, 0, static_cast<std::size_t>(length));
    // A short read means the file no longer has `length` bytes, so no digest is given.
    if (!bytes || bytes->size() != static_cast<std::size_t>(length)) return std::nullopt;
    return BytesDigest(*bytes);
}

std::string EscapedStoreText(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string UnescapedStoreText(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash followed by "n" becomes a line end, and one followed by any other byte
        // yields that byte; a backslash at the very end is kept as it is.
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            plain += text[i] == 'n' ? '\n' : text[i];
        } else {
            plain += text[i];
        }
    }
    return plain;
}

}  // namespace ecr
