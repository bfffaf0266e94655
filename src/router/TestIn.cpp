// TestIn - RunTestIn.
//
// The test file is left in place for the next test. The message built from
// it gets a new number, as a downloaded message would, so that each test
// gives the POP3 clients a message they have not seen.
#include "router/TestIn.h"

#include "core/CFile.h"
#include "core/ErrorText.h"
#include "core/Log.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "router/MessageOut.h"
#include "router/QueueNames.h"
#include "router/Router.h"
#include "store/UniqueId.h"

namespace qelta {

namespace {

constexpr int kFirstMailServer = 0;

}  // namespace

bool RunTestIn() {
    const std::string base = QueueBaseDir();
    const std::string found = FindFileNoCase(base, kPopTestName);
    if (found.empty()) return true;
    const std::string path = JoinPath(base, found);
    CFile source;
    if (!source.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)) return false;

    MessageOut built;
    uint32_t id = 0;
    if (!built.Create(base) || (id = NextUniqueId()) == 0) {
        LogPrintf(-1, "TESTIN - Can't build test message from %.500s - %.100s\n", path.c_str(),
                  LastErrorText().c_str());
        return false;
    }
    built.WriteNumber(id);
    Router router;
    source.Seek(kLocalTextOffset);
    String line;
    while (source.Getline(line)) {
        router.ProcessHeaderLine(line.View(), kFirstMailServer, false);
        built.Line(line.View());
    }
    // A message that is all header still ends its header.
    router.ProcessHeaderLine("", kFirstMailServer, false);
    source.Close();
    if (!built.Close()) {
        LogPrintf(-1, "TESTIN - Can't build test message from %.500s - %.100s\n", path.c_str(),
                  ErrorText(built.Error()).c_str());
        return false;
    }
    return RouteFile(router, built.PartialPath());
}

}  // namespace qelta
