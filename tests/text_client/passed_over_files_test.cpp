#include "text_client/passed_over_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "tests/text_client/temp_folder.h"

namespace ecr {
namespace {

using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

class PassedOverFilesTest : public ::testing::Test {
protected:
    PassedOverFiles Open() {
        return PassedOverFiles(store_, [this](const std::string& text) { log_.push_back(text); });
    }
    // Passes `path` over, as it is now, in the store.
    void PassOver(PassedOverFiles& files, const std::string& path, PassedOverFiles::Reason reason) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        files.Add(fd, path, reason);
        ::close(fd);
    }

    TempFolder folder_;
    std::string store_ = folder_.Path() + "wexhaven.passed";
    std::vector<std::string> log_;
};

// The files passed over are known again by a new start, until the name no longer holds
// them unchanged: edited, moved away, or replaced by another file.
TEST_F(PassedOverFilesTest, KeptAcrossStartsUntilTheFileChangesOrGoes) {
    const std::string edited = folder_.Path() + "edited.inp";
    const std::string moved = folder_.Path() + "moved.inp";
    const std::string replaced = folder_.Path() + "replaced.inp";
    const std::string odd = folder_.Path() + "a\\b\nc.inp";  // kept whole in the store's lines
    for (const std::string& path : {edited, moved, replaced, odd}) WriteFile(path, "S,1,000001,0,Ok;x;\n");
    {
        PassedOverFiles files = Open();
        PassOver(files, edited, PassedOverFiles::Reason::NotRemoved);
        PassOver(files, moved, PassedOverFiles::Reason::NotSetAside);
        PassOver(files, replaced, PassedOverFiles::Reason::NotRemoved);
        PassOver(files, odd, PassedOverFiles::Reason::NotSetAside);
    }
    PassedOverFiles files = Open();
    ASSERT_EQ(files.Entries().size(), 4u);
    EXPECT_EQ(files.Entries()[3].path, odd);
    EXPECT_EQ(files.Entries()[1].reason, PassedOverFiles::Reason::NotSetAside);
    for (const std::string& path : {edited, moved, replaced, odd}) EXPECT_TRUE(files.Holds(path)) << path;
    EXPECT_EQ(PassedOverText(files.Entries()[0]), edited + " (finished, but it could not be removed)");
    EXPECT_EQ(PassedOverText(files.Entries()[1]), moved + " (set aside for a check, but it could not be moved)");

    WriteFile(edited, "S,1,000001,0,Ok;xy;\n");  // written anew in place
    std::filesystem::rename(moved, moved + ".checked");
    WriteFile(replaced + ".new", "S,1,______,_,__;y;\n");
    std::filesystem::rename(replaced + ".new", replaced);
    for (const std::string& path : {edited, moved, replaced}) EXPECT_FALSE(files.Holds(path)) << path;
    EXPECT_TRUE(files.Holds(odd));
    files.ForgetChanged();
    ASSERT_EQ(files.Entries().size(), 1u);
    EXPECT_EQ(log_.size(), 3u);
    EXPECT_EQ(Open().Entries().size(), 1u);  // saved

    std::filesystem::remove(odd);
    files.ForgetChanged();
    EXPECT_TRUE(files.Entries().empty());
    EXPECT_FALSE(std::filesystem::exists(store_)) << "an empty store is removed";
}

TEST_F(PassedOverFilesTest, DamagedLinesAreSkippedAndAStoreThatCannotBeWrittenIsLogged) {
    const std::string file = folder_.Path() + "day.inp";
    WriteFile(file, "x\n");
    WriteFile(store_, "not a line of the store\n1 2 3 4\n");
    {
        PassedOverFiles files = Open();
        EXPECT_TRUE(files.Entries().empty());
        EXPECT_EQ(log_.size(), 2u);
    }
    log_.clear();
    store_ = folder_.Path() + "missing/wexhaven.passed";
    PassedOverFiles files = Open();
    PassOver(files, file, PassedOverFiles::Reason::NotRemoved);
    EXPECT_TRUE(files.Holds(file)) << "passed over for this run all the same";
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].rfind("Cannot write " + store_, 0), 0u) << log_[0];
}

// A change of the metadata alone (a chmod, a hard link a backup tool makes, a touch) leaves
// the file passed over, also after a new start.
TEST_F(PassedOverFilesTest, ChangeOfTheMetadataAloneChangesNothing) {
    const std::string file = folder_.Path() + "a.inp";
    WriteFile(file, "S,1,000001,0,Ok;x;\n");
    for (const std::string change : {"chmod", "link", "touch"}) {
        SCOPED_TRACE(change);
        {
            PassedOverFiles files = Open();
            PassOver(files, file, PassedOverFiles::Reason::NotRemoved);
        }
        int done = 0;
        if (change == "chmod") {
            done = ::chmod(file.c_str(), 0600);
        } else if (change == "link") {
            done = ::link(file.c_str(), (folder_.Sub("backup") + "a.inp").c_str());
        } else {
            done = ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
        }
        ASSERT_EQ(done, 0);
        PassedOverFiles files = Open();
        files.ForgetChanged();
        EXPECT_TRUE(files.Holds(file));
        EXPECT_EQ(files.LookAt(file).seen, PassedOverFiles::Seen::Unchanged);
        EXPECT_TRUE(Open().Holds(file)) << "the new change time is kept";
        std::filesystem::remove_all(folder_.Path() + "backup");
    }
    EXPECT_TRUE(log_.empty());
}

// Lines added after the end of a finished file make it an input file from there; an edit of
// its bytes, or anything added to a file set aside for a check, ends its entry.
TEST_F(PassedOverFilesTest, LinesAddedAfterTheEndOfAFinishedFile) {
    const std::string finished = folder_.Path() + "finished.inp";
    const std::string unmoved = folder_.Path() + "unmoved.inp";
    const std::string edited = folder_.Path() + "edited.inp";
    const std::string setAside = folder_.Path() + "set-aside.inp";
    const std::string sold = "S,1,000001,0,Ok;x;\n";
    for (const std::string& path : {finished, unmoved, edited, setAside}) WriteFile(path, sold);
    PassedOverFiles files = Open();
    PassOver(files, finished, PassedOverFiles::Reason::NotRemoved);
    PassOver(files, unmoved, PassedOverFiles::Reason::NotMoved);
    PassOver(files, edited, PassedOverFiles::Reason::NotRemoved);
    PassOver(files, setAside, PassedOverFiles::Reason::NotSetAside);
    const std::string added = "S,1,______,_,__;y;\n";
    WriteFile(finished, sold + added);
    WriteFile(unmoved, sold + added);
    WriteFile(edited, "S,1,000001,0,Ok;z;\n" + added);
    WriteFile(setAside, sold + added);

    const PassedOverFiles::Look look = files.LookAt(finished);
    EXPECT_EQ(look.seen, PassedOverFiles::Seen::LinesAdded);
    EXPECT_EQ(look.finishedLength, static_cast<off_t>(sold.size()));
    EXPECT_EQ(look.writtenLength, static_cast<off_t>(sold.size()));
    // Its output, the file moved, was never written: it goes whole.
    const PassedOverFiles::Look notMoved = files.LookAt(unmoved);
    EXPECT_EQ(notMoved.seen, PassedOverFiles::Seen::LinesAdded);
    EXPECT_EQ(notMoved.finishedLength, static_cast<off_t>(sold.size()));
    EXPECT_EQ(notMoved.writtenLength, 0);
    EXPECT_EQ(files.LookAt(edited).seen, PassedOverFiles::Seen::NotPassedOver);
    EXPECT_EQ(files.LookAt(setAside).seen, PassedOverFiles::Seen::NotPassedOver);
    files.ForgetChanged();
    ASSERT_EQ(files.Entries().size(), 2u);
    EXPECT_EQ(files.Entries()[0].path, finished);
    EXPECT_EQ(Open().LookAt(finished).seen, PassedOverFiles::Seen::LinesAdded);
    EXPECT_EQ(Open().Entries()[1].reason, PassedOverFiles::Reason::NotMoved);
}

// A store of the earlier form (no first line, no digest): a file its name still holds as it
// was recorded stays passed over, and the store is written anew.
TEST_F(PassedOverFilesTest, StoreOfTheEarlierFormIsConvertedOnLoad) {
    const std::string kept = folder_.Path() + "kept.inp";
    const std::string changed = folder_.Path() + "changed.inp";
    WriteFile(kept, "S,1,000001,0,Ok;x;\n");
    WriteFile(changed, "S,1,000002,0,Ok;y;\n");
    std::string store;
    for (const auto& [path, reason] : {std::pair{kept, "check"}, std::pair{changed, "removal"}}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        store += std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " +
                 std::to_string(info.st_size) + " " + std::to_string(info.st_ctim.tv_sec) + " " +
                 std::to_string(info.st_ctim.tv_nsec) + " " + reason + " " + path + "\n";
    }
    WriteFile(store_, store);
    WriteFile(changed, "S,1,000002,0,Ok;z;\n");  // edited since
    {
        PassedOverFiles files = Open();
        ASSERT_EQ(files.Entries().size(), 1u);
        EXPECT_EQ(files.Entries()[0].reason, PassedOverFiles::Reason::NotSetAside);
        EXPECT_TRUE(files.Holds(kept));
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_EQ(log_[0], changed + " is no longer passed over: it was changed or moved away");
    }
    EXPECT_EQ(ReadFile(store_).rfind("wexhaven.passed 2\n", 0), 0u) << ReadFile(store_);
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    EXPECT_TRUE(Open().Holds(kept));
}

}  // namespace
}  // namespace ecr
