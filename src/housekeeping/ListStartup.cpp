// ListStartup - plugs the lists into start-up, the router and the
// administration server.
#include "housekeeping/ListStartup.h"

#include "core/StartupHooks.h"
#include "housekeeping/AdminListCommands.h"
#include "housekeeping/CUserListList.h"
#include "router/RouterHooks.h"

namespace qelta {

bool FindListFacts(std::string_view name, ListFacts& out) {
    auto lists = GetLists();
    const CUserList* list = lists->FindList(name);
    if (!list) return false;
    out.name = list->name;
    out.distribution = !list->IsMailingList();
    out.internetAccess = list->internetAccess;
    out.moderator = list->moderator;
    out.members = list->GetMembers();
    return true;
}

void InstallLists(RouterHooks& router) {
    Hooks().loadLists = [] { LoadAndPublishLists(); };
    router.findList = FindListFacts;
    router.distributeFile = [](std::string_view name, CFile& file, QueueFileType type,
                               const std::string& sender, const std::string& subject,
                               const std::vector<std::string>& directNames) {
        // The snapshot stands still for the whole distribution.
        auto lists = GetLists();
        const CUserList* list = lists->FindList(name);
        if (!list) return ListPostResult::Dropped;
        return list->DistributeFile(file, type, sender, subject, *lists, directNames);
    };
    router.distributeMessage = [](std::string_view name, const std::string& sender,
                                  const ComposedMessage& message) {
        auto lists = GetLists();
        const CUserList* list = lists->FindList(name);
        return list && list->PassStatusMessage(sender, message);
    };
    InstallAdminListCommands();
}

}  // namespace qelta
