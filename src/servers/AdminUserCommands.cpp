// AdminUserCommands - USER LIST, DISPLAY, ADD, REMOVE, PASSWORD, ADMIN and
// ASSISTANT of the administration server.
//
// Every change is made with ChangeUsers (copy, change, save, publish), so a
// reply that says a change was made is sent only once USER.LST holds it.
#include <memory>
#include <optional>

#include "core/Settings.h"
#include "router/RouterHooks.h"
#include "servers/AdminSession.h"
#include "servers/AdminTexts.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MappingFile.h"
#include "store/StoreNames.h"
#include "store/UserFile.h"
#include "store/UserList.h"

namespace qelta {

using namespace admin_texts;

namespace {

const char* YesNo(bool on) { return on ? "Yes" : "No"; }

// True when `name` and `other` name the same user: the same text, or both
// found as the same record.
bool SameUser(const UserList& users, std::string_view name, std::string_view other) {
  if (other.empty()) return false;
  if (EqualsNoCase(name, other)) return true;
  const UserRecord* a = users.FindUser(name);
  const UserRecord* b = users.FindUser(other);
  return a && b && EqualsNoCase(a->UserId, b->UserId);
}

}  // namespace

bool AdminSession::IsLoggedInUser(std::string_view name) const {
  return SameUser(*GetUsers(), name, userId_);
}

void AdminSession::OnUserList(std::string_view, const Words&) {
  Reply(kUserListLine, kOutQueueName, "", OutgoingCount());
  auto users = GetUsers();
  for (const UserRecord& u : users->Records())
    Reply(kUserListLine, u.UserId.c_str(), u.Administrator ? "Admin" : "", RecountUserWaiting(u));
  Send(kOk);
}

void AdminSession::OnUserDisplay(std::string_view, const Words& w) {
  auto users = GetUsers();
  const UserRecord* only = nullptr;
  if (w.size() > 2) {
    only = users->FindUser(w[2]);
    if (!only) {
      Send(kUserMissing);
      return;
    }
  }
  bool first = true;
  for (const UserRecord& u : users->Records()) {
    if (only && &u != only) continue;
    if (!first) Send("\r\n");
    first = false;
    Reply(kUserDisplay, u.UserId.c_str(), YesNo(u.Administrator), static_cast<int>(u.Password.size()),
          u.Assistant.c_str(), YesNo(u.SendOnlyToAssistant), RecountUserWaiting(u));
  }
  Send(kOk);
}

void AdminSession::OnUserAdd(std::string_view, const Words& w) {
  if (w.size() < 4) {
    Send(kUserAddSyntax);
    return;
  }
  if (GetUsers()->FindUser(w[2])) {
    Send(kUserExists);
    return;
  }
  // Users and lists share one set of names.
  ListFacts list;
  auto hooks = GetRouterHooks();
  if (hooks->findList && hooks->findList(w[2], list)) {
    Send(kUserIsList);
    return;
  }
  // The id becomes the mailbox directory's name.
  if (!IsValidUserId(w[2])) {
    Send(kInvalidUserName);
    return;
  }
  UserRecord rec;
  rec.UserId = std::string(w[2]);
  rec.Password = CutTo(w[3], kPasswordMax);
  if (!ChangeUsers([&](UserList& list) { return list.AddUser(rec); })) {
    Send(kNotSaved);
    return;
  }
  MakeMailbox(rec);
  Send(kUserAdded);
}

void AdminSession::OnUserRemove(std::string_view, const Words& w) {
  if (w.size() < 3) {
    Send(kUserRemoveSyntax);
    return;
  }
  const std::string_view name = w[2];
  auto users = GetUsers();
  auto settings = GetSettings();
  if (IsLoggedInUser(name)) {
    Send(kRemoveSelf);
    return;
  }
  if (SameUser(*users, name, settings->DefaultUser)) {
    Send(kRemoveDefault);
    return;
  }
  if (SameUser(*users, name, settings->UnknownErrorsTo)) {
    Send(kRemoveUnknownRecipient);
    return;
  }
  const UserRecord* found = users->FindUser(name);
  if (!found) {
    Send(kUserMissing);
    return;
  }
  const UserRecord removed = *found;
  bool saved = ChangeUsers([&](UserList& list) {
    if (!list.RemoveUser(removed.UserId)) return false;
    std::vector<UserRecord> records = list.Records();
    for (UserRecord& u : records) {
      if (!EqualsNoCase(u.Assistant, removed.UserId)) continue;
      u.Assistant.clear();
      u.SendOnlyToAssistant = false;
      list.UpdateUser(u.UserId, u);
    }
    return true;
  });
  if (!saved) {
    Send(kNotSaved);
    return;
  }
  bool mappingsChanged = false;
  const std::string target = CutTo(settings->DefaultUser, kMappingMailboxMax);
  bool mappingsSaved = true;
  for (const MailboxMapping& m : GetMappings()->Records())
    mappingsChanged |= EqualsNoCase(m.Mailbox, removed.UserId);
  if (mappingsChanged) {
    mappingsSaved = ChangeMappings([&](MappingList& list) {
      MappingList changed;
      for (MailboxMapping m : list.Records()) {
        if (EqualsNoCase(m.Mailbox, removed.UserId)) m.Mailbox = target;
        if (!changed.AddMapping(m)) return false;
      }
      list = changed;
      return true;
    });
  }
  // The mailbox goes last: if the list could not be saved it is still there.
  RemoveMailbox(removed);
  if (!mappingsSaved)
    Send(kNotSaved);
  else
    Send(mappingsChanged ? kUserDeletedMappings : kUserDeleted);
}

void AdminSession::OnUserPassword(std::string_view, const Words& w) {
  if (w.size() < 4) {
    Send(kPasswordSyntax);
    return;
  }
  const UserRecord* found = GetUsers()->FindUser(w[2]);
  if (!found) {
    Send(kUserMissing);
    return;
  }
  UserRecord rec = *found;
  rec.Password = CutTo(w[3], kPasswordMax);
  if (!ChangeUsers([&](UserList& list) { return list.UpdateUser(found->UserId, rec); })) {
    Send(kNotSaved);
    return;
  }
  Send(kPasswordChanged);
}

void AdminSession::OnUserAdmin(std::string_view, const Words& w) {
  if (w.size() < 4) {
    Send(kAdminSyntax);
    return;
  }
  if (IsLoggedInUser(w[2])) {
    Send(kAdminSelf);
    return;
  }
  const UserRecord* found = GetUsers()->FindUser(w[2]);
  if (!found) {
    Send(kUserMissing);
    return;
  }
  std::optional<bool> on;
  if (EqualsNoCase(w[3], "ON")) on = true;
  if (EqualsNoCase(w[3], "OFF")) on = false;
  if (!on) {
    Send(kAdminSyntax);
    return;
  }
  UserRecord rec = *found;
  rec.Administrator = *on;
  if (!ChangeUsers([&](UserList& list) { return list.UpdateUser(found->UserId, rec); })) {
    Send(kNotSaved);
    return;
  }
  Send(*on ? kAdminSet : kAdminCleared);
}

void AdminSession::OnUserAssistant(std::string_view, const Words& w) {
  if (w.size() < 3 || (w.size() > 4 && !EqualsNoCase(w[4], "ONLY"))) {
    Send(kAssistantSyntax);
    return;
  }
  const UserRecord* found = GetUsers()->FindUser(w[2]);
  if (!found) {
    Send(kUserMissing);
    return;
  }
  UserRecord rec = *found;
  rec.Assistant = w.size() > 3 ? CutTo(w[3], kAssistantMax) : std::string();
  rec.SendOnlyToAssistant = w.size() > 4;
  if (!ChangeUsers([&](UserList& list) { return list.UpdateUser(found->UserId, rec); })) {
    Send(kNotSaved);
    return;
  }
  Send(kAssistantChanged);
}

}  // namespace qelta
