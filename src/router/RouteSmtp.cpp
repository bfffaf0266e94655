// RouteSmtp - delivery of the local recipients of a message received by
// the local SMTP server.
//
// The message file is a Remote file in the outgoing queue. Mail for
// Mailer_Daemon is copied whole into an "MD" file for the command
// processor; the other names are resolved as mail from inside and the file
// delivered to them. Internal monitoring notes the sending user first.
#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/MessageOut.h"
#include "router/QueueNames.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "router/RouterTexts.h"
#include "store/UserList.h"

namespace qelta {

namespace rt = router_text;

namespace {

constexpr char kMailerDaemonName[] = "Mailer_Daemon";

bool CopyToMailerDaemon(CFile& file) {
    const std::string dir = HouseKeeperDir();
    MessageOut out;
    if (dir.empty() || !out.Create(dir)) {
        LogPrintf(-1, rt::kMailerDaemonQueueFailed, dir.c_str(), LastErrorText().c_str());
        return false;
    }
    file.Seek(0);
    char buffer[16384];
    size_t count = 0;
    while (out.Ok() && file.Read(buffer, sizeof buffer, count) && count > 0)
        out.Write(std::string_view(buffer, count));
    if (out.Ok() && file.GetPosition() < file.Size()) out.Fail(GetLastError());
    // A failed commit takes the partial name away with the file.
    const std::string partial = out.PartialPath();
    std::string path;
    if (!out.Commit(kMailerDaemonPrefix, path)) {
        LogPrintf(-1, rt::kMailerDaemonQueueFailed, partial.c_str(), ErrorText(out.Error()).c_str());
        return false;
    }
    return true;
}

}  // namespace

bool RouteSmtpMessage(CFile& file, const std::vector<std::string>& localNames,
                      std::string_view sender, std::string_view subject, bool* queued) {
    if (queued) *queued = false;
    Router router;
    router.SetSender(sender);
    router.SetSubjectText(subject);

    auto settings = GetSettings();
    const uint32_t mode = (settings->Monitoring >> 16) & 3u;
    if ((mode == 1 || mode == 2) && IsLocalAddress(sender, true, -1, 0, kForwardingIgnored, false)) {
        auto users = GetUsers();
        const UserRecord* user = users->FindUser(sender);
        if (mode == 1) {
            if (user && (user->Options & kUserMonitorMessages)) router.AddAddressedName(user->UserId);
        } else {
            router.AddAddressedName(user ? std::string_view(user->UserId) : sender);
        }
    }

    const bool daemon = GetRouterHooks()->mailerDaemon;
    bool ok = true;
    uint32_t firstError = 0;  // what the caller reports
    const auto note = [&](bool written) {
        if (!written && ok) firstError = GetLastError() ? GetLastError() : kErrorGenFailure;
        ok = ok && written;
    };
    size_t daemonCopies = 0;
    for (const std::string& name : localNames) {
        if (daemon && SameName(name, kMailerDaemonName)) {
            note(CopyToMailerDaemon(file));
            ++daemonCopies;
        } else {
            router.AddRecipient(name, false, true, kKindEnvelope, -1, true, true);
        }
    }
    if (daemonCopies < localNames.size())
        note(router.DeliverFile(file, QueueFileType::Remote, nullptr, queued));
    if (!ok) SetLastError(firstError);
    return ok;
}

}  // namespace qelta
