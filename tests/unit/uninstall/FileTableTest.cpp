// The file table under a base directory: which files each option removes,
// the marker rule for mailbox and list directories, and that no link and
// no dot file is ever followed or deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "uninstall/FileTable.h"

namespace qelta {
namespace {

namespace fs = std::filesystem;

// Runs ApplyFileTable on real temporary trees and checks what is left. Scratch owns one such tree:
// Touch fills it, Has looks at it afterwards, and the destructor removes it. The tests go from
// single files under each option mask to whole directories, then to links and to files that cannot
// be deleted. The result's removed, failures and incomplete members are checked along with the
// disk.
class Scratch {
public:
    Scratch() {
        char tmpl[] = "/tmp/qelta-remove-XXXXXX";
        path_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~Scratch() {
        std::error_code ec;
        // The error code form does not report failures by throwing, which matters in a destructor.
        fs::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string At(const std::string& rel) const { return path_ + "/" + rel; }
    void Touch(const std::string& rel) const {
        fs::create_directories(fs::path(At(rel)).parent_path());
        // The one byte written here lets a test tell a touched marker from a new, empty one.
        std::ofstream(At(rel)) << "x";
    }
    // Looks at the link itself, so a link counts as present whatever it points to.
    bool Has(const std::string& rel) const { return fs::exists(fs::symlink_status(At(rel))); }

private:
    std::string path_;
};

TEST(FileTable, EachOptionRemovesItsOwnFiles) {
    // file, the bits that remove it (63: always, 0: never)
    struct File {
        const char* rel;
        uint32_t bits;
    } files[] = {
        {"README.TXT", kOptSoftware},
        {"qelta", kOptSoftware},
        {"POPIN.TMP", kOptAll},
        {"DlRules.dat", kOptCustom},
        {"user.lst", kOptConfig},
        {"SRVUIDL3.DAT", kOptConfig},
        {"MAILLOG.WED", kOptLogs},
        {"QELTA.OLD", kOptLogs},
        {"ERRORS.LOG", 0},
        {"SRVRUIDL.JNL", 0},
        {"HouseKeeper/D1.TMP", kOptAll},
        {"HouseKeeper/A1.TMP", kOptLogs | kOptPending},
        {"HouseKeeper/MD1.TMP", kOptPending},
        {"HouseKeeper/.x.TMP", 0},
        {"HouseKeeper/keep.txt", 0},
        {"OutQueue/Q1.TMP", kOptPending},
        {"OutQueue/T1.TMP", 0},
        {"ann/QELTAinst.dat", 0},
        {"ann/I1.TMP", kOptPending},
        {"ann/A1.TMP", kOptLogs},
        {"ann/D1.TMP", kOptAll},
        {"ann/USERPLAN.TXT", kOptCustom},
        {"ann/R1.TMP", 0},
        {"carol/I1.TMP", 0},   // no marker: left alone
        {"HouseKeeper/MailList/staff/QELTAinst.dat", 0},
        {"HouseKeeper/MailList/staff/LIST.CFG", kOptConfig},
        {"HouseKeeper/MailList/staff/WELCOME.TMP", kOptCustom},
        {"HouseKeeper/MailList/staff/DIGEST2.OUT", kOptPending},
        {"HouseKeeper/MailList/staff/members.txt", 0},
    };
    for (uint32_t mask : {0u, kOptSoftware, kOptRegistry, kOptLogs, kOptConfig, kOptPending, kOptCustom,
                          kOptAll}) {
        SCOPED_TRACE("mask " + std::to_string(mask));
        // A new tree for each mask, since the run before has deleted files.
        Scratch base;
        for (const File& f : files) base.Touch(f.rel);
        const FileTableResult r = ApplyFileTable(base.Path(), mask);
        EXPECT_FALSE(r.incomplete);
        // The two markers with bits 0 must outlive even kOptAll: "ann/R1.TMP" and "members.txt"
        // are not removed, so their directories never become empty.
        for (const File& f : files) {
            // The first test is needed for mask 0, where the bitwise one gives 0 even for files
            // that always go. "HouseKeeper/A1.TMP" has two bits and goes with either.
            const bool gone = f.bits == kOptAll || (f.bits & mask) != 0;
            EXPECT_EQ(base.Has(f.rel), !gone) << f.rel;
        }
    }
}

TEST(FileTable, MarkedDirectoriesGoWhenEmptiedAndKeepAFreshMarkerOtherwise) {
    Scratch base;
    base.Touch("bob/QELTAinst.dat");
    base.Touch("bob/I1.TMP");
    base.Touch("eve/qeltainst.DAT");   // any case
    base.Touch("eve/I1.TMP");
    base.Touch("eve/mine.txt");
    base.Touch("HouseKeeper/MailList/old/QELTAinst.dat");
    base.Touch("HouseKeeper/MailList/old/LIST.CFG");
    base.Touch("HouseKeeper/MailList/draft/LIST.CFG");   // not marked
    const FileTableResult r = ApplyFileTable(base.Path(), kOptAll);
    EXPECT_FALSE(r.incomplete);
    EXPECT_FALSE(base.Has("bob"));
    EXPECT_TRUE(base.Has("eve/mine.txt"));
    EXPECT_TRUE(base.Has("eve/QELTAinst.dat"));
    // Touch wrote one byte, so a size of 0 shows that the old marker was deleted and a new one
    // made, now under the standard spelling.
    EXPECT_EQ(fs::file_size(base.At("eve/QELTAinst.dat")), 0u);
    EXPECT_FALSE(base.Has("HouseKeeper/MailList/old"));
    EXPECT_TRUE(base.Has("HouseKeeper/MailList/draft/LIST.CFG"));
    // Removed directories are listed too, with a slash at the end.
    EXPECT_NE(std::find(r.removed.begin(), r.removed.end(), "bob/"), r.removed.end());

    // Emptied list and housekeeper directories go as well.
    fs::remove_all(base.At("HouseKeeper/MailList/draft"));
    // The unmarked draft directory kept its parents from being empty; with it gone, a second run
    // can clear them.
    ApplyFileTable(base.Path(), kOptAll);
    EXPECT_FALSE(base.Has("HouseKeeper"));
}

TEST(FileTable, LinksAndDirectoriesAreNeverFollowedOrDeleted) {
    // Holds a marker and names the table would delete, so following a link into it would leave
    // visible gaps.
    Scratch outside;
    outside.Touch("QELTAinst.dat");
    outside.Touch("I1.TMP");
    outside.Touch("Q1.TMP");
    outside.Touch("USER.LST");
    Scratch base;
    // A mailbox, the outgoing queue and a list directory that are links out.
    fs::create_directory_symlink(outside.Path(), base.At("linked"));
    fs::create_directory_symlink(outside.Path(), base.At("OutQueue"));
    fs::create_directories(base.At("HouseKeeper"));
    fs::create_directory_symlink(outside.Path(), base.At("HouseKeeper/MailList"));
    // A link named like a table file: the link goes, not what it names.
    fs::create_symlink(outside.At("USER.LST"), base.At("USER.LST"));
    // The name matches the table, but only files and links may go, so this directory must stay.
    fs::create_directories(base.At("MAIL.LOG"));   // a directory with a file's name
    base.Touch(".POPIN.TMP");
    const FileTableResult r = ApplyFileTable(base.Path(), kOptAll);
    EXPECT_FALSE(r.incomplete);
    for (const char* f : {"QELTAinst.dat", "I1.TMP", "Q1.TMP", "USER.LST"}) EXPECT_TRUE(outside.Has(f)) << f;
    EXPECT_FALSE(base.Has("USER.LST"));
    EXPECT_TRUE(base.Has("linked"));
    EXPECT_TRUE(base.Has("MAIL.LOG"));
    EXPECT_TRUE(base.Has(".POPIN.TMP"));
}

// Root deletes from a read-only directory; an immutable one stops it too.
bool LockDirectory(const std::string& dir, bool locked) {
    // Deleting a file needs write permission on its directory, which 0500 takes away from an
    // ordinary user.
    if (::geteuid() != 0) return ::chmod(dir.c_str(), locked ? 0500 : 0700) == 0;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The flags are read first so that only the immutable bit changes. Where the file system has
    // no such flags the call fails, and the caller skips its test.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = locked ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

TEST(FileTable, AFileThatCannotBeDeletedMarksTheUninstallIncomplete) {
    Scratch base;
    base.Touch("ann/QELTAinst.dat");
    base.Touch("ann/I1.TMP");
    base.Touch("ann/keep.txt");
    if (!LockDirectory(base.At("ann"), true)) GTEST_SKIP() << "the directory cannot be made undeletable here";
    const FileTableResult r = ApplyFileTable(base.Path(), kOptAll);
    // Unlocked before any check: a failed ASSERT leaves the test at once, and Scratch could not
    // delete a locked directory.
    LockDirectory(base.At("ann"), false);
    EXPECT_TRUE(r.incomplete);
    // One failure for the pending file and one for the marker; "keep.txt" is not in the table, so
    // no attempt is made on it. The exact count also guards the two indexes below.
    ASSERT_EQ(r.failures.size(), 2u);
    EXPECT_EQ(r.failures[0].path, "ann/I1.TMP");
    EXPECT_NE(r.failures[0].error, 0u);
    EXPECT_EQ(r.failures[1].path, "ann/QELTAinst.dat");
    EXPECT_TRUE(base.Has("ann/QELTAinst.dat"));
    EXPECT_TRUE(base.Has("ann/I1.TMP"));
}

TEST(FileTable, AMissingBaseDirectoryRemovesNothingAndFailsNothing) {
    // Not even the parent exists. Nothing to remove counts as a finished job, not as an error.
    const FileTableResult r = ApplyFileTable("/tmp/qelta-remove-none/nowhere", kOptAll);
    EXPECT_FALSE(r.incomplete);
    EXPECT_TRUE(r.removed.empty());
}

}  // namespace
}  // namespace qelta
