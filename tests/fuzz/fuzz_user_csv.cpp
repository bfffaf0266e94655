// fuzz_user_csv - the user list import reader on any bytes and option word.
//
// What it takes must be storable (valid ids, texts within their fields),
// and exporting what it took and reading that back with the default
// options must give the same users, flags and passwords.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/StoreNames.h"
#include "ui/UserCsv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t options = (uint32_t(data[0]) | uint32_t(data[1]) << 8) & 511;
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto fixed = [] { return std::string("bacedif"); };
    qelta::ParsedImport p = qelta::ParseUserCsv(text, options, fixed);
    if (!p.ok) {
        if (!p.users.empty() || p.error.empty()) std::abort();
        return 0;
    }
    qelta::UserList list;
    for (const qelta::ImportedUser& u : p.users) {
        if (!qelta::IsValidUserId(u.userId) || u.password.size() > qelta::kPasswordMax ||
            u.replyAddress.size() > 80 || u.assistant.size() > 80)
            std::abort();
        qelta::UserRecord r;
        r.UserId = u.userId;
        r.Password = u.password;
        r.Administrator = u.administrator;
        r.ReplyAddress = u.replyAddress;
        r.Assistant = u.assistant;
        r.SendOnlyToAssistant = u.sendOnlyToAssistant;
        r.Options = uint8_t((u.inEveryone ? 0 : qelta::kUserNotInEveryone) |
                            (u.internetAllowed ? 0 : qelta::kUserNoInternetMail));
        list.AddUser(r);
    }
    const std::string exported = qelta::ExportUserCsv(list, true, true, true);
    qelta::ParsedImport back = qelta::ParseUserCsv(exported, qelta::kImportDefault, fixed);
    if (!back.ok || back.users.size() != list.Size()) std::abort();
    for (size_t i = 0; i < list.Size(); ++i) {
        const qelta::UserRecord& r = list.Records()[i];
        const qelta::ImportedUser& u = back.users[i];
        if (u.userId != r.UserId || u.password != r.Password || u.administrator != r.Administrator ||
            u.replyAddress != r.ReplyAddress || u.assistant != r.Assistant ||
            u.sendOnlyToAssistant != r.SendOnlyToAssistant)
            std::abort();
    }
    return 0;
}
