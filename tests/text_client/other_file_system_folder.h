#pragma once

// A folder on a file system of its own (tmpfs under /dev/shm), removed with its content;
// Path() is empty when there is none, or when it lies on the file system of `besides`.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace ecr::testing_support {

class OtherFileSystemFolder {
public:
    explicit OtherFileSystemFolder(const std::string& besides) {
        char pattern[] = "/dev/shm/wexhaven-test-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        made_ = pattern;
        struct stat mine {};
        struct stat theirs {};
        if (::stat(made_.c_str(), &mine) == 0 && ::stat(besides.c_str(), &theirs) == 0 &&
            mine.st_dev != theirs.st_dev) {
            path_ = made_ + "/";
        }
    }
    ~OtherFileSystemFolder() {
        std::error_code ignored;
        if (!made_.empty()) std::filesystem::remove_all(made_, ignored);
    }
    OtherFileSystemFolder(const OtherFileSystemFolder&) = delete;
    OtherFileSystemFolder& operator=(const OtherFileSystemFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string made_;
    std::string path_;
};

}  // namespace ecr::testing_support
