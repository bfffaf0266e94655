// AdminMappingCommands - MAPPING DISPLAY, ADD and REMOVE of the
// administration server. Addresses and mailbox names compare without case.
#include "servers/AdminSession.h"
#include "router/RouterHooks.h"
#include "servers/AdminTexts.h"
#include "store/MappingFile.h"
#include "store/StoreNames.h"
#include "store/UserList.h"

namespace qelta {

using namespace admin_texts;

void AdminSession::OnMappingDisplay(std::string_view, const Words& w) {
  auto mappings = GetMappings();
  if (w.size() == 2) {
    for (const MailboxMapping& m : mappings->Records())
      Reply(kMappingLine, m.Mailbox.c_str(), m.Address.c_str());
    Send(kOk);
    return;
  }
  if (EqualsNoCase(w[2], "ADDRESS")) {
    if (w.size() < 4) {
      Send(kDisplayAddressSyntax);
      return;
    }
    for (const MailboxMapping& m : mappings->Records())
      if (EqualsNoCase(m.Address, w[3])) Reply(kMappingMailboxLine, m.Mailbox.c_str());
    Send(kOk);
  } else if (EqualsNoCase(w[2], "MAILBOX")) {
    if (w.size() < 4) {
      Send(kDisplayMailboxSyntax);
      return;
    }
    for (const MailboxMapping& m : mappings->Records())
      if (EqualsNoCase(m.Mailbox, w[3])) Reply(kMappingAddressLine, m.Address.c_str());
    Send(kOk);
  } else {
    Send(kUnrecognised);
  }
}

void AdminSession::OnMappingAdd(std::string_view, const Words& w) {
  if (w.size() < 4) {
    Send(kMappingAddSyntax);
    return;
  }
  MailboxMapping m;
  m.Address = CutTo(w[2], kMappingAddressMax);
  // The stored target is the user's or list's own name, never the text typed.
  ListFacts list;
  auto hooks = GetRouterHooks();
  if (EqualsNoCase(w[3], kRemoteTarget)) {
    m.Mailbox = kRemoteTarget;
  } else if (const UserRecord* u = GetUsers()->FindUser(w[3])) {
    m.Mailbox = u->UserId;
  } else if (hooks->findList && hooks->findList(w[3], list)) {
    m.Mailbox = list.name;
  } else {
    Send(kMailboxMissing);
    return;
  }
  for (const MailboxMapping& e : GetMappings()->Records()) {
    if (EqualsNoCase(e.Address, m.Address) && EqualsNoCase(e.Mailbox, m.Mailbox)) {
      Send(kMappingExists);
      return;
    }
  }
  if (!ChangeMappings([&](MappingList& list) { return list.AddMapping(m); })) {
    Send(kNotSaved);
    return;
  }
  Send(kMappingAdded);
}

void AdminSession::OnMappingRemove(std::string_view, const Words& w) {
  if (w.size() < 4) {
    Send(kMappingRemoveSyntax);
    return;
  }
  bool found = false;
  bool saved = ChangeMappings([&](MappingList& list) {
    const auto& records = list.Records();
    for (size_t i = 0; i < records.size(); ++i) {
      if (EqualsNoCase(records[i].Address, w[2]) && EqualsNoCase(records[i].Mailbox, w[3])) {
        found = true;
        return list.RemoveMapping(i);
      }
    }
    return false;
  });
  if (!found)
    Send(kMappingMissing);
  else
    Send(saved ? kMappingRemoved : kNotSaved);
}

}  // namespace qelta
