// AdminExtensions - see AdminExtensions.h.
#include "servers/AdminExtensions.h"

#include "core/Published.h"

namespace qelta {

namespace {

Published<std::vector<AdminExtension>>& Installed() {
    static Published<std::vector<AdminExtension>> installed(
        std::make_shared<const std::vector<AdminExtension>>());
    return installed;
}

}  // namespace

void AddAdminExtension(AdminExtension extension) {
    auto copy = std::make_shared<std::vector<AdminExtension>>(*Installed().Load());
    std::erase_if(*copy, [&](const AdminExtension& e) { return e.word == extension.word; });
    copy->push_back(std::move(extension));
    Installed().Store(std::move(copy));
}

std::shared_ptr<const std::vector<AdminExtension>> GetAdminExtensions() { return Installed().Load(); }

}  // namespace qelta
