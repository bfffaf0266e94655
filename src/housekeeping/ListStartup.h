// ListStartup - the lists' place in start-up (LoadLists), in the router
// (list lookups, distribution, status messages) and in the administration
// server (the LIST commands).
#pragma once

#include <string_view>

namespace qelta {

struct ListFacts;
struct RouterHooks;

// Fills the router's list hooks and the start-up and admin slots.
void InstallLists(RouterHooks& router);
// What the router needs to know of the published list of this name.
bool FindListFacts(std::string_view name, ListFacts& out);

}  // namespace qelta
