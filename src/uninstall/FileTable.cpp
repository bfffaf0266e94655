// FileTable - the rows and their application under the base directory.
#include "uninstall/FileTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/ErrorCode.h"

namespace qelta {

namespace {

// Spelled as the server creates them; found without case.
constexpr char kMarkerName[] = "QELTAinst.dat";
constexpr char kHouseKeeper[] = "HouseKeeper";
constexpr char kOutQueue[] = "OutQueue";
constexpr char kMailList[] = "MailList";

// Owns one descriptor and closes it on leaving the scope. It cannot be copied, since two owners
// would close the same number twice, and the second close could hit a descriptor opened in
// between. A negative fd is held without being closed, so a failed open can be passed in and
// tested with Valid.
class DirFd {
public:
    explicit DirFd(int fd) : fd_(fd) {}
    ~DirFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// name is a single entry of parent, so O_NOFOLLOW covers the whole step: an entry that is a link,
// even one put there after it was listed, makes the open fail.
int OpenDirAt(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Names in the directory, sorted, without "." and "..".
std::vector<std::string> Names(int dirFd) {
    std::vector<std::string> out;
    // closedir closes the descriptor it was given, so the listing works on a copy and dirFd stays
    // open for the caller. If the copy or the stream cannot be made, the list comes back empty.
    const int copy = ::dup(dirFd);
    if (copy < 0) return out;
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
        ::close(copy);
        return out;
    }
    // The copy shares the offset with every earlier listing of dirFd.
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
    // The list is complete before callers delete anything, so deletions cannot disturb the
    // reading; sorting makes the order independent of the file system.
    std::sort(out.begin(), out.end());
    return out;
}

enum class Kind { Missing, Directory, Other };

// A link is Other whatever it points to, so the link itself can be deleted but its target is not
// touched. A failed stat counts as Missing.
Kind KindOf(int dirFd, const std::string& name) {
    struct stat st{};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Missing;
    return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
}

// Real subdirectories (never links) whose name is `name` without case.
std::vector<std::string> MatchingDirs(int dirFd, const char* name) {
    // Linux can hold "OutQueue" and "OUTQUEUE" side by side, so more than one name can come back.
    std::vector<std::string> out;
    for (const std::string& n : Names(dirFd)) {
        if (strcasecmp(n.c_str(), name) == 0 && KindOf(dirFd, n) == Kind::Directory) out.push_back(n);
    }
    return out;
}

std::vector<std::string> MarkerNames(int dirFd) {
    std::vector<std::string> out;
    for (const std::string& n : Names(dirFd)) {
        if (strcasecmp(n.c_str(), kMarkerName) == 0 && KindOf(dirFd, n) == Kind::Other) out.push_back(n);
    }
    return out;
}

std::string Rel(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
}

class Remover {
public:
    explicit Remover(FileTableResult& result) : r_(result) {}

    void Delete(int dirFd, const std::string& relDir, const std::string& name) {
        // Without AT_REMOVEDIR unlinkat refuses directories, so a name that became a directory
        // after the caller's check survives. A file already gone is recorded neither as removed
        // nor as a failure.
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
            r_.removed.push_back(Rel(relDir, name));
        } else if (errno != ENOENT) {
            Fail(Rel(relDir, name), errno);
        }
    }

    // Files (not directories, not dot files) matching pattern without case.
    void DeleteMatching(int dirFd, const std::string& relDir, const char* pattern) {
        for (const std::string& name : Names(dirFd)) {
            if (name[0] == '.' || ::fnmatch(pattern, name.c_str(), FNM_CASEFOLD) != 0) continue;
            if (KindOf(dirFd, name) != Kind::Other) continue;
            Delete(dirFd, relDir, name);
        }
    }

    // True when the directory is gone.
    bool RemoveDirIfEmpty(int parentFd, const std::string& relParent, const std::string& name) {
        // The kernel refuses to remove a directory that still has entries, so no separate check is
        // needed and the files in it are kept. A refusal returns false and is not recorded as a
        // failure.
        if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) return false;
        r_.removed.push_back(Rel(relParent, name) + "/");
        return true;
    }

    void Fail(const std::string& path, int err) {
        r_.incomplete = true;
        r_.failures.push_back({path, ErrnoToError(err)});
    }

private:
    FileTableResult& r_;
};

// The rows of one place inside every marked subdirectory of parentFd; a
// directory left holding other files gets a fresh empty marker.
void ApplyMarkedRows(Remover& rm, int parentFd, const std::string& relParent, RowPlace place,
                     uint32_t mask) {
    // Each directory gets all its rows in one visit, because the marker that identifies it is
    // deleted at the end of that visit.
    for (const std::string& name : Names(parentFd)) {
        if (name[0] == '.' || KindOf(parentFd, name) != Kind::Directory) continue;
        DirFd dir(OpenDirAt(parentFd, name));
        if (!dir.Valid()) continue;
        // A subdirectory without a marker is left untouched, whatever its files are called.
        const std::vector<std::string> markers = MarkerNames(dir.Get());
        if (markers.empty()) continue;
        const std::string rel = Rel(relParent, name);
        for (const FileRow& row : FileTableRows()) {
            if (row.place == place && RowApplies(row, mask)) rm.DeleteMatching(dir.Get(), rel, row.pattern);
        }
        // The markers must go before the removal is tried, or the directory would never be empty.
        // With mask 4 a mailbox holding only "A1.TMP" besides its marker disappears, while one
        // that also holds "I1.TMP" stays and gets a marker again, so a later run still finds it.
        for (const std::string& m : markers) rm.Delete(dir.Get(), rel, m);
        if (rm.RemoveDirIfEmpty(parentFd, relParent, name)) continue;
        const int fd = ::openat(dir.Get(), kMarkerName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            rm.Fail(Rel(rel, kMarkerName), errno);
        } else {
            ::close(fd);
        }
    }
}

}  // namespace

const std::vector<FileRow>& FileTableRows() {
    using P = RowPlace;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Rows may overlap: "*.TMP" in HouseKeeper also covers "D*.TMP" and "A*.TMP", and a
    // later row then just finds nothing left to delete.
    static const std::vector<FileRow> rows = {
        // Programs, help and read-me files ("QELTA.EXE", "QELTASVC.EXE" are qelta and qeltasvc here).
        {kOptSoftware, P::Base, "", "qelta"},
        {kOptSoftware, P::Base, "", "qeltasvc"},
        {kOptSoftware, P::Base, "", "README.TXT"},
        {kOptSoftware, P::Base, "", "QELTA.HLP"},
        {kOptSoftware, P::Base, "", "QELTHELP.BAT"},
        {kOptSoftware, P::Base, "", "WHATSNEW.TXT"},
        {kOptAll, P::Base, "", "AutoResponse.Ctl"},
        {kOptAll, P::Base, "", "AutoResponse.Txt"},
        {kOptAll, P::Base, "", "POPIN.TMP"},
        {kOptCustom, P::Base, "", "DlRules.dat"},
        {kOptConfig, P::Base, "", "MAILBOX.MAP"},
        // The marker of a base directory the server set up, and the note of
        // the server that ran on it (it has ended by now).
        {kOptConfig, P::Base, "", "QELTAinst.dat"},
        {kOptAll, P::Base, "", "QELTA.PID"},
        {kOptConfig, P::Base, "", "NEXTUIDL.DAT"},
        {kOptConfig, P::Base, "", "POLLTIME.DAT"},
        {kOptConfig, P::Base, "", "SCHEDULE.DAT"},
        {kOptConfig, P::Base, "", "SMTPFWD.DAT"},
        {kOptConfig, P::Base, "", "SRVRUIDL.DAT"},
        {kOptConfig, P::Base, "", "SRVUIDL*.DAT"},
        {kOptConfig, P::Base, "", "USER.LST"},
        {kOptConfig, P::Base, "", "USERLIST.LST"},
        {kOptLogs, P::Base, "", "MAILLOG.SUN"},
        {kOptLogs, P::Base, "", "MAILLOG.MON"},
        {kOptLogs, P::Base, "", "MAILLOG.TUE"},
        {kOptLogs, P::Base, "", "MAILLOG.WED"},
        {kOptLogs, P::Base, "", "MAILLOG.THU"},
        {kOptLogs, P::Base, "", "MAILLOG.FRI"},
        {kOptLogs, P::Base, "", "MAILLOG.SAT"},
        {kOptLogs, P::Base, "", "MAIL.LOG"},
        {kOptLogs, P::Base, "", "POP3CLT.LOG"},
        {kOptLogs, P::Base, "", "POP3CLT.OLD"},
        {kOptLogs, P::Base, "", "POP3SVR.LOG"},
        {kOptLogs, P::Base, "", "POP3SVR.OLD"},
        {kOptLogs, P::Base, "", "SMTPSVR.LOG"},
        {kOptLogs, P::Base, "", "SMTPSVR.OLD"},
        {kOptLogs, P::Base, "", "SMTPCLT.LOG"},
        {kOptLogs, P::Base, "", "SMTPCLT.OLD"},
        {kOptLogs, P::Base, "", "SUMMARY.LOG"},
        {kOptLogs, P::Base, "", "SUMMARY.OLD"},
        {kOptLogs, P::Base, "", "QELT.LOG"},
        {kOptLogs, P::Base, "", "QELT.OLD"},
        {kOptLogs, P::Base, "", "QELTA.LOG"},
        {kOptLogs, P::Base, "", "QELTA.OLD"},
        {kOptAll, P::Base, kHouseKeeper, "D*.TMP"},
        {kOptAll, P::Base, kOutQueue, "D*.TMP"},
        {kOptLogs, P::Base, kHouseKeeper, "A*.TMP"},
        {kOptLogs, P::Base, kOutQueue, "A*.TMP"},
        {kOptPending, P::Base, kHouseKeeper, "*.TMP"},
        {kOptPending, P::Base, kOutQueue, "Q*.TMP"},
        // Mail on its way to or from a second installation.
        {kOptPending, P::Base, kOutQueue, "PQ*.TMP"},
        {kOptPending, P::Base, kOutQueue, "~X*.TMP"},
        {kOptPending, P::Base, "", "*.GET"},
        {kOptPending, P::Base, "", "*.USE"},
        // Mailboxes.
        {kOptAll, P::Mailboxes, "", "D*.TMP"},
        {kOptLogs, P::Mailboxes, "", "A*.TMP"},
        {kOptPending, P::Mailboxes, "", "I*.TMP"},
        {kOptPending, P::Mailboxes, "", "~S*.TMP"},
        // The index of the messages goes with them.
        {kOptPending, P::Mailboxes, "", "QELTAIDX.DAT"},
        {kOptCustom, P::Mailboxes, "", "AUTORESPOND.TXT"},
        {kOptCustom, P::Mailboxes, "", "AUTORESPOND.CMD"},
        {kOptCustom, P::Mailboxes, "", "USERINFO.TXT"},
        {kOptCustom, P::Mailboxes, "", "USERPLAN.TXT"},
        // Lists.
        {kOptConfig, P::Lists, "", "HEADER.CFG"},
        {kOptConfig, P::Lists, "", "LIST.CFG"},
        {kOptCustom, P::Lists, "", "WELCOME.MSG"},
        {kOptCustom, P::Lists, "", "WELCOME.TMP"},
        {kOptCustom, P::Lists, "", "SIGNATURE.MSG"},
        {kOptCustom, P::Lists, "", "SIGNATURE.TMP"},
        {kOptPending, P::Lists, "", "LASTDIG.DAT"},
        {kOptPending, P::Lists, "", "DIGEST*.OUT"},
        {kOptPending, P::Lists, "", "DIG*.MSG"},
    };
    return rows;
}

// Mask 4 takes rows with bits 4 and skips those with bits 8 (8 & 4 is 0). Comparing with kOptAll
// first lets those rows apply even for mask 0, where the bit test alone would fail.
bool RowApplies(const FileRow& row, uint32_t mask) { return row.bits == kOptAll || (row.bits & mask) != 0; }

FileTableResult ApplyFileTable(const std::string& baseDir, uint32_t mask, FileTableProgress progress,
                               void* context) {
    FileTableResult result;
    Remover rm(result);
    // O_NOFOLLOW looks at the last part of the path only, so baseDir should arrive with its links
    // resolved; a base that is itself a link is not opened.
    DirFd base(::open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!base.Valid()) {
        // A missing base counts as already clean: nothing is marked incomplete, and no stage is
        // reported.
        if (errno != ENOENT) rm.Fail(baseDir, errno);
        return result;
    }
    auto report = [&](int stage) {
        if (progress != nullptr) progress(stage, context);
    };

    for (const FileRow& row : FileTableRows()) {
        if (row.place != RowPlace::Base || !RowApplies(row, mask)) continue;
        if (*row.subdir == '\0') {
            rm.DeleteMatching(base.Get(), "", row.pattern);
            continue;
        }
        // Searched again for each row, because the removal below may have taken the directory
        // after an earlier row. That removal is tried even when the row matched nothing, so a
        // subdirectory that was empty from the start goes too.
        for (const std::string& name : MatchingDirs(base.Get(), row.subdir)) {
            {
                DirFd dir(OpenDirAt(base.Get(), name));
                if (!dir.Valid()) continue;
                rm.DeleteMatching(dir.Get(), name, row.pattern);
            }
            rm.RemoveDirIfEmpty(base.Get(), "", name);
        }
    }
    report(0);

    ApplyMarkedRows(rm, base.Get(), "", RowPlace::Mailboxes, mask);
    report(1);

    // Works from the inside out: the list directories, then MailList, then HouseKeeper.
    // HouseKeeper could not go with the base rows while MailList was still in it, so its removal
    // is tried again here.
    for (const std::string& hk : MatchingDirs(base.Get(), kHouseKeeper)) {
        {
            DirFd house(OpenDirAt(base.Get(), hk));
            if (!house.Valid()) continue;
            for (const std::string& ml : MatchingDirs(house.Get(), kMailList)) {
                {
                    DirFd lists(OpenDirAt(house.Get(), ml));
                    if (!lists.Valid()) continue;
                    // relParent becomes "HouseKeeper/MailList", so a removed file is recorded as,
                    // say, "HouseKeeper/MailList/news/LIST.CFG".
                    ApplyMarkedRows(rm, lists.Get(), Rel(hk, ml), RowPlace::Lists, mask);
                }
                // Emptied by the rows above: the server makes them again.
                rm.RemoveDirIfEmpty(house.Get(), hk, ml);
            }
        }
        rm.RemoveDirIfEmpty(base.Get(), "", hk);
    }
    report(2);
    return result;
}

}  // namespace qelta
