// fuzz_daemon_body - a Mailer_Daemon command's body and sender from
// arbitrary bytes: the ASSISTANT and FORWARD lines, the USERNAME and
// PASSWORD lines against a small user list, and the sender's class.
//
// The first line is the sender, the rest the body. Checks that what would
// be stored is one line, that "only" never comes without an assistant,
// and that a user is identified only by the right password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "housekeeping/MailerDaemon.h"
#include "housekeeping/TextHelpers.h"
#include "platform/Clock.h"
#include "store/UserList.h"

namespace {

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    static qelta::FakeClock clock(1700000000000);
    qelta::SetClockForTesting(&clock);
    qelta::ServerSettings s = qelta::DefaultSettings();
    s.LocalDomains = "office.example";
    s.DefaultDomain = "office.example";
    qelta::PublishSettings(std::make_shared<const qelta::ServerSettings>(s));
    auto users = std::make_shared<qelta::UserList>();
    qelta::UserRecord ann;
    ann.UserId = "ann";
    ann.Password = "pw";
    users->AddUser(ann);
    qelta::PublishUsers(users);
}

bool OneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    if (size > 65536) return 0;
    std::vector<std::string> lines =
        qelta::hk::SplitLines(std::string_view(reinterpret_cast<const char*>(data), size));
    qelta::DaemonCommand command;
    if (!lines.empty()) {
        command.originator = lines.front();
        lines.erase(lines.begin());
    }
    command.body = lines;

    const qelta::AssistantRequest assistant = qelta::ParseAssistantRequest(command.body);
    if (!OneLine(assistant.value) || (assistant.only && assistant.value.empty())) std::abort();
    if (!assistant.found && (assistant.only || !assistant.value.empty())) std::abort();
    const qelta::ForwardRequest forward = qelta::ParseForwardRequest(command.body, "kept@office.example");
    if (!OneLine(forward.value)) std::abort();

    const auto user = qelta::ValidateDaemon(command.body, command.originator);
    if (user && user->Password != "pw") std::abort();
    qelta::NamedUser(command.body);
    qelta::ClassifySender(command);
    return 0;
}
