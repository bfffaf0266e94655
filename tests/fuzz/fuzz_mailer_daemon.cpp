// fuzz_mailer_daemon - the outside mail the housekeeping code reads: an MD
// queue file's command (sender field, subject, body, USERNAME/PASSWORD),
// the header fields that decide on an automatic reply, a responder's
// substitutions and SUMMARY.LOG lines, over arbitrary bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/CFile.h"
#include "housekeeping/Autoresponder.h"
#include "housekeeping/MailerDaemon.h"
#include "housekeeping/SummaryLog.h"
#include "housekeeping/TextHelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const struct Scratch {
        std::string path = "/tmp/fuzz_mailer_daemon." + std::to_string(getpid()) + ".TMP";
        ~Scratch() { unlink(path.c_str()); }
    } scratch;
    if (size > 65536) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(scratch.path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    qelta::DaemonCommand command;
    if (qelta::ReadDaemonCommand(scratch.path, command)) {
        qelta::DaemonWantsBody(command.subject);
        qelta::ValidateDaemon(command.body);
        qelta::SimpleResponse response;
        qelta::ResponderInput in;
        in.originator = command.originator;
        in.subject = command.subject;
        const std::string line = qelta::SubstituteLine(command.subject, in, response, "");
        if (line.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    }
    for (qelta::QueueFileType type : {qelta::QueueFileType::Local, qelta::QueueFileType::Remote}) {
        qelta::CFile file;
        if (!file.Open(scratch.path.c_str(), qelta::GENERIC_READ, qelta::FILE_SHARE_READ,
                       qelta::OPEN_EXISTING, true))
            continue;
        qelta::IncomingFacts facts = qelta::ReadIncomingFacts(file, type, command.originator, command.originator);
        qelta::NoAutoReplyReason(facts, qelta::UserRecord{});
        file.Close();
    }
    qelta::UsageTotals totals;
    for (const std::string& l : qelta::hk::SplitLines(bytes)) qelta::AddSummaryLine(l, totals);
    qelta::SummaryTable(totals);
    return 0;
}
