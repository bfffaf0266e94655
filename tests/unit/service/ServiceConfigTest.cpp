// The service's identity on Linux: the parameters beside the wrapper, the
// unit's text (quoting and specifiers), the parameters read back with their
// limits, the manager's states and the notify datagram.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/Registry.h"
#include "service/SdNotify.h"
#include "service/ServiceConfig.h"
#include "service/ServiceHost.h"
#include "service/ServiceManager.h"

namespace qelta {
namespace {

// Checks the service's parameters, unit text, state words and notify datagrams against literal
// expected values. The tests that touch the disk take a new directory from ScratchDir, which
// returns an empty string on failure, so they assert on it before building paths and remove the
// directory at the end. Parameters go through a real registry file and datagrams through a real
// socket.
std::string ScratchDir() {
    char tmpl[] = "/tmp/qelta-svc-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    const char* d = ::mkdtemp(tmpl);
    return d != nullptr ? d : "";
}

// The second row has the root as parent: joining must give "/qelta", not "//qelta", and the
// directory stays "/" instead of becoming empty.
TEST(ServiceConfig, ParametersAreTheServerBesideTheWrapper) {
    struct Case {
        std::string wrapper, program, dir;
    } cases[] = {
        {"/usr/local/bin/qeltasvc", "/usr/local/bin/qelta", "/usr/local/bin"},
        {"/qeltasvc", "/qelta", "/"},
    };
    for (const Case& c : cases) {
        const ServiceParameters p = ParametersFor(c.wrapper);
        EXPECT_EQ(p.Program, c.program);
        EXPECT_EQ(p.StartDir, c.dir);
        EXPECT_EQ(p.ProgramParams, "");
    }
}

TEST(ServiceConfig, UnitTextQuotesPathsAndRefusesLineBreaks) {
    UnitSpec job{"/opt/my \"q\"/100%/qeltasvc", "/opt/my \"q\"/100%", "qelta", "/etc/qelta/qelta.reg",
                  "/run/qelta", ""};
    std::string text, bad;
    ASSERT_TRUE(UnitText(job, text, bad));
    // Inside the quoted command each inner quote gets a backslash, and % is doubled because
    // systemd expands specifiers such as %n. The newline in the search text pins the end of the
    // line.
    EXPECT_NE(text.find("ExecStart=\"/opt/my \\\"q\\\"/100%%/qeltasvc\"\n"), std::string::npos) << text;
    // This setting is written without quotes or backslashes; just the % is doubled.
    EXPECT_NE(text.find("WorkingDirectory=/opt/my \"q\"/100%%\n"), std::string::npos);
    EXPECT_NE(text.find("User=qelta\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n"), std::string::npos);
    // systemd takes this name relative to /run, so /run/qelta becomes "qelta". The path /srv/run
    // set further down lies outside /run and yields no such line.
    EXPECT_NE(text.find("RuntimeDirectory=qelta\n"), std::string::npos);
    EXPECT_EQ(text.find("ExecReload="), std::string::npos);   // no server named
    job.serverPath = "/opt/my \"q\"/100%/qelta";
    ASSERT_TRUE(UnitText(job, text, bad));
    EXPECT_NE(text.find("ExecReload=\"/opt/my \\\"q\\\"/100%%/qelta\" /RELOAD\n"), std::string::npos) << text;

    job.user = "root";
    job.runtimeDir = "/srv/run";
    ASSERT_TRUE(UnitText(job, text, bad));
    EXPECT_EQ(text.find("User="), std::string::npos);
    EXPECT_EQ(text.find("RuntimeDirectory="), std::string::npos);

    // Written out as it stands, this value would start a new section with a command of its own.
    // UnitText refuses it and hands the offending value back in bad.
    job.registryPath = "/etc/qelta\n[Service]\nExecStartPre=/bin/evil";
    EXPECT_FALSE(UnitText(job, text, bad));
    EXPECT_EQ(bad, job.registryPath);
}

TEST(ServiceConfig, ParametersReadBackWithTheirLimits) {
    const std::string dir = ScratchDir();
    ASSERT_FALSE(dir.empty());
    Registry store(dir + "/q.reg");
    ServiceParameters p{"/bin/" + std::string(300, 'x'), "/bin", "/REG:Test"};
    ASSERT_TRUE(WriteParameters(store, p));
    ServiceParameters back;
    std::string missing;
    ASSERT_EQ(ReadParameters(store, back, missing), 0u);
    // The program path written was 5 + 300 = 305 characters. Reading cuts it to the limit and
    // still reports success.
    EXPECT_EQ(back.Program.size(), kProgramSize - 1);
    EXPECT_EQ(back.ProgramParams, "/REG:Test");
    EXPECT_EQ(ProfileOfParams(back.ProgramParams), "Test");
    EXPECT_EQ(ProfileOfParams(""), "QELTA");

    ASSERT_TRUE(store.Update([](RegistryTree& t) { return t.DeleteValue(ParametersKey(), "StartDir"); }));
    EXPECT_EQ(ReadParameters(store, back, missing), 2u);
    EXPECT_EQ(missing, "StartDir");
    std::filesystem::remove_all(dir);
}

TEST(ServiceConfig, ManagerStates) {
    struct Case {
        const char* text;
        UnitState state;
    } cases[] = {{"active", UnitState::Running},   {"activating", UnitState::Running},
                 {"deactivating", UnitState::StopPending}, {"inactive", UnitState::Stopped},
                 {"failed", UnitState::Stopped},   {"", UnitState::Stopped},
                 {"maintenance", UnitState::Unknown}};
    for (const Case& c : cases) EXPECT_EQ(UnitStateFromText(c.text), c.state) << c.text;
}

TEST(SdNotify, SendsOneDatagramToAPathOrAnAbstractAddress) {
    const std::string dir = ScratchDir();
    ASSERT_FALSE(dir.empty());
    // Abstract names are shared between processes, so the process id keeps two test runs apart.
    const std::string abstractName = "@qelta-test-" + std::to_string(::getpid());
    for (const std::string& path : {dir + "/notify", abstractName}) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), path.size());
        // The leading @ is the written form; the kernel knows an abstract address by a zero first
        // byte.
        if (path[0] == '@') addr.sun_path[0] = '\0';
        // The length covers just the bytes of the name. In an abstract address trailing zeros
        // count as part of the name, so passing sizeof addr would bind a different one.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size())),
                  0);
        ASSERT_TRUE(SendNotify(path, "READY=1\nSTATUS=up"));
        char buf[64] = {};
        // The datagram is already queued when SendNotify returns, so a missing one shows as an
        // empty string here instead of blocking the test.
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "READY=1\nSTATUS=up");
        ::close(fd);
    }
    EXPECT_FALSE(SendNotify("relative/path", "READY=1"));
    EXPECT_FALSE(SendNotify(dir + "/nobody-listens", "READY=1"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qelta
