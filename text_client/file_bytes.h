#pragma once

// Reading the bytes of an open file by position, and telling whether bytes stayed as they
// were: what the selling client needs to know a finished file again when only its metadata
// changed, or when lines were added to it.
//
// Plain functions; safe from any thread.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ecr {

// A file opened for reading only (not waiting on a FIFO), closed with the object; Fd() is -1
// (errno set) when it could not be opened.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

// Up to `length` bytes of `fd` from `from` on, whatever its read position; fewer when the
// file ends before. nullopt (errno set) when a read failed.
std::optional<std::string> ReadBytes(int fd, off_t from, std::size_t length);

// The whole file of `fd` from its start; nullopt (errno set) when it cannot be read.
std::optional<std::string> ReadWholeFile(int fd);

// A 64-bit FNV-1a digest of `bytes`: equal files give equal digests; an edit that keeps the
// digest is not to be expected by chance.
std::uint64_t BytesDigest(std::string_view bytes);

// The digest of the first `length` bytes of `fd`, or nullopt when the file is shorter or
// cannot be read.
std::optional<std::uint64_t> DigestOfFirstBytes(int fd, off_t length);

// "\" and line ends written as "\\" and "\n", so that a path fills one line of a store.
std::string EscapedStoreText(std::string_view text);
std::string UnescapedStoreText(std::string_view text);

}  // namespace ecr
