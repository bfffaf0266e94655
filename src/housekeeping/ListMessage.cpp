// ListMessage - see ListMessage.h.
#include "housekeeping/ListMessage.h"

#include <unistd.h>

#include <mutex>

#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "housekeeping/CUserList.h"
#include "housekeeping/ListTexts.h"
#include "housekeeping/TextHelpers.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/QueueNames.h"
#include "store/UniqueId.h"

namespace qelta {

namespace lt = list_text;

namespace {

// Output gathers in memory and goes to disk once at least this much is pending: 65535 bytes stay
// in memory, 65536 are written. One long line can carry the buffer past the mark.
constexpr size_t kFlushAt = 64 * 1024;

// The id as four bytes, lowest first, whatever the machine's byte order: 0x01020304 gives 04 03 02
// 01. Both rewritings put these bytes in front of the message text.
std::string NumberBytes(uint32_t id) {
    std::string n(4, '\0');
    for (int i = 0; i < 4; ++i) n[size_t(i)] = static_cast<char>(id >> (8 * i));
    return n;
}

// A new ML*.TMP in the base directory, open for writing.
bool CreateTemp(CFile& out, const char* failText) {
    std::string path;
    {
        // The store lock is held for MakeTempFile alone; the opening and writing that follow run
        // without it.
        std::lock_guard<std::recursive_mutex> store(StoreLock());
        path = MakeTempFile(QueueBaseDir(), kMailingListPrefix);
    }
    if (path.empty() || !out.Create(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS)) {
        // The error code is taken before the logging and the unlink, which may change it, and put
        // back after them for the caller.
        const uint32_t error = GetLastError();
        LogPrintf(-1, failText, ErrorText(error).c_str());
        if (!path.empty()) ::unlink(path.c_str());
        SetLastError(error);
        return false;
    }
    return true;
}

// Writes the pending bytes when there are enough of them, or whatever is left when `force` is set.
// The buffer is emptied even when the write fails, so after a false the file has a hole and must
// be given up.
bool Flush(CFile& out, std::string& pending, bool force) {
    if (pending.empty() || (!force && pending.size() < kFlushAt)) return true;
    const bool ok = out.Write(pending);
    pending.clear();
    return ok;
}

// Closes the written file and opens it again for reading; on failure the
// file is deleted.
bool Reopen(CFile& out, bool written) {
    const std::string path = out.Path().Str();
    // Close stands left of the && so that it runs even after a failed write; the other way round
    // the file would stay open. A failed close counts as a failed write.
    written = out.Close() && written;
    if (!written || !out.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) {
        const uint32_t error = GetLastError();
        ::unlink(path.c_str());
        // A code of zero would read as success, so a general failure stands in, as when the file
        // is dropped without any system error.
        SetLastError(error ? error : kErrorGenFailure);
        return false;
    }
    return true;
}

// Drops one line ending, CR LF or a bare LF. The view points into `line`, so it is good only until
// the next Getline into the same string.
std::string_view Chomp(const String& line) {
    std::string_view v = line.View();
    if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    return v;
}

std::string RestAfter(std::string_view line, size_t at, std::string_view mark) {
    return std::string(hk::Trim(line.substr(at + mark.size())));
}

}  // namespace

void DeleteListTemp(CFile& file) {
    // The path is copied before the close, so the deletion does not depend on what the file object
    // keeps once closed.
    const std::string path = file.Path().Str();
    file.Close();
    if (path.empty()) return;
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    // A file that is already gone counts as deleted; only other errors are logged.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        SetLastErrorFromErrno();
        LogPrintf(0, lt::kTempDeleteFailed, path.c_str(), LastErrorText().c_str());
    }
}

bool ProcessListMessage(const CUserList& list, CFile& in, QueueFileType type, CFile& out,
                        std::string_view passwordMarker, std::string_view originator,
                        bool signature) {
    if (!CreateTemp(out, lt::kListTempFailed)) return false;
    const QueueFileType actual = SkipToMessageText(in, type, kReaderProcessListMessage);
    uint32_t id = 0;
    if (actual == QueueFileType::Local) {
        id = ReadMessageNumber(in);
        SkipToMessageText(in, actual, kReaderProcessListMessage);
    }
    if (id == 0) id = NextUniqueId();
    std::string pending = NumberBytes(id);
    // Zero means that no number could be had: the loop and the flush are then skipped, and Reopen
    // deletes the file.
    bool ok = id != 0;

    // Works on a copy, so that the state of this one post stays out of the list's own settings.
    CHeaderMods mods = list.headers;
    mods.m_pUserList = &list;
    mods.Reset();
    String line;
    while (ok && in.Getline(line, true)) {
        mods.ProcessLine(Chomp(line), pending, originator, passwordMarker);
        ok = Flush(out, pending, false);
    }
    // A message whose header never ended still gets the list's lines.
    if (ok && in.GetPosition() < in.Size()) ok = false;

    // An empty string stands for "no signature", both when the caller asked for none and when the
    // list has no directory.
    const std::string dir = signature ? list.Directory() : std::string();
    if (ok && !dir.empty()) {
        std::string text;
        bool have = false;
        {
            std::lock_guard<std::recursive_mutex> store(StoreLock());
            const std::string name = FindFileNoCase(dir, lt::kSignatureFile);
            // A missing or unreadable signature file is no error: the post goes out without one.
            have = !name.empty() && ReadWholeFile(JoinPath(dir, name), text);
        }
        if (have)
            for (const std::string& l : hk::SplitLines(text))
                pending += l.substr(0, kMessageLineMax) + "\r\n";
    }
    ok = ok && Flush(out, pending, true);
    if (!Reopen(out, ok)) {
        LogPrintf(-1, lt::kListTempFailed, LastErrorText().c_str());
        return false;
    }
    return true;
}

ModeratedResult ProcessModeratedMessage(const CUserList& list, CFile& in, QueueFileType type,
                                        CFile& out, std::string& originator,
                                        std::string& subject) {
    if (!CreateTemp(out, lt::kModeratedTempFailed)) return ModeratedResult::Failed;
    SkipToMessageText(in, type, kReaderProcessModeratedMessage);
    const uint32_t id = NextUniqueId();
    std::string pending = NumberBytes(id);
    bool ok = id != 0;

    const std::string listMark = std::string(lt::kMarkList) + list.name;
    // The quoted request is read in order: 0 seeks the list's mark, 1 the originator, 2 the
    // subject, 3 the mark before the post, and 4 takes the post. A line moves the state on by one
    // at most, so each mark needs a line of its own.
    int state = 0;
    size_t column = 0;
    std::string prefix;
    std::string emptyPrefix;   // a quoted empty line: the prefix without its blanks
    bool first = true;
    bool headerEnded = false;
    bool lastEmpty = false;    // the post line written last is empty
    bool ended = false;        // the quoted post has ended
    String raw;
    while (ok && !ended && in.Getline(raw, true)) {
        const std::string_view line = Chomp(raw);
        size_t at = std::string_view::npos;
        switch (state) {
            case 0:
                at = hk::FindText(line, listMark);
                if (at != std::string_view::npos) {
                    // What stands before the mark is the reply's quoting, and the post's lines are
                    // expected to start with the same. With "> " in front, the column is 2 and the
                    // prefix without blanks is ">".
                    column = at;
                    prefix.assign(line.substr(0, at));
                    emptyPrefix.assign(prefix);
                    while (!emptyPrefix.empty() && (emptyPrefix.back() == ' ' || emptyPrefix.back() == '\t'))
                        emptyPrefix.pop_back();
                    state = 1;
                }
                break;
            case 1:
                at = hk::FindText(line, lt::kMarkOriginator);
                if (at != std::string_view::npos) {
                    originator = RestAfter(line, at, lt::kMarkOriginator);
                    state = 2;
                }
                break;
            case 2:
                at = hk::FindText(line, lt::kMarkSubject);
                if (at != std::string_view::npos) {
                    // The subject keeps its leading blank, as the router's does.
                    subject = std::string(line.substr(at + std::string_view(lt::kMarkSubject).size()));
                    while (!subject.empty() && (subject.back() == ' ' || subject.back() == '\t'))
                        subject.pop_back();
                    subject = " " + std::string(hk::TrimLeft(subject));
                    state = 3;
                }
                break;
            case 3:
                if (hk::HasText(line, lt::kMarkPost)) state = 4;
                break;
            default: {
                const bool quoted = line.size() >= column && line.substr(0, column) == prefix;
                // Mail programs quote an empty line as the bare prefix.
                const bool quotedEmpty = !quoted && line == emptyPrefix && !emptyPrefix.empty();
                if (quoted || quotedEmpty) {
                    const std::string_view text = quoted ? line.substr(column) : std::string_view();
                    // The line end is written before the next line, not after each one, so that a
                    // wrapped rest can still be joined to the line. The last line gets its end
                    // after the loop.
                    if (!first) pending += "\r\n";
                    first = false;
                    // The first empty line ends the post's header; if none comes, the result is
                    // CutOff.
                    if (text.empty()) headerEnded = true;
                    lastEmpty = text.empty();
                    pending.append(text);
                } else if (hk::Trim(line).empty() || first || lastEmpty) {
                    // Not quoted and nothing to join to (an empty line is
                    // never wrapped): the quote has ended, and the
                    // moderator's own text or signature follows.
                    ended = !first;
                } else {
                    // A quoted line that was wrapped leaves its rest without the prefix. It is
                    // joined with one blank: "> a long" followed by "line" becomes "a long line".
                    pending += " ";
                    pending.append(line);
                }
                ok = Flush(out, pending, false);
            }
        }
    }
    // Fewer than four marks were found, so there is no post to keep; Reopen with false closes and
    // deletes the file.
    if (state < 4) {
        Reopen(out, false);
        return ModeratedResult::NotAReply;
    }
    // A header with no end: the quote stopped inside it, and what would be
    // sent is not the post.
    if (!headerEnded && ok) {
        Reopen(out, false);
        return ModeratedResult::CutOff;
    }
    pending += "\r\n";
    ok = ok && Flush(out, pending, true);
    if (!Reopen(out, ok)) {
        LogPrintf(-1, lt::kModeratedTempFailed, LastErrorText().c_str());
        return ModeratedResult::Failed;
    }
    return ModeratedResult::Rebuilt;
}

}  // namespace qelta
