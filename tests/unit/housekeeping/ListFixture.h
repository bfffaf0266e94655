// ListFixture - the delivery fixture with the lists installed: host name
// "example.org" (so a list's address is one of ours), ListServerName
// "ListServer", the router's list hooks, and only the built-in lists.
#pragma once

#include "housekeeping/CUserListList.h"
#include "housekeeping/ListStartup.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {

class ListFixture : public DeliveryFixture {
protected:
    void SetUp() override {
        DeliveryFixture::SetUp();
        settings_.HostNameOverride = "example.org";
        settings_.ListServerName = "ListServer";
        Publish();
        RouterHooks hooks = *GetRouterHooks();
        InstallLists(hooks);
        SetRouterHooks(hooks);
        PublishLists(nullptr);
    }
    void TearDown() override {
        PublishLists(nullptr);
        DeliveryFixture::TearDown();
    }
};

}  // namespace qelta::testing
