// ChildProcessTest - word splitting, standard handles, exit codes and the
// time limit that must take the whole process group with it.
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "TempDir.h"

namespace qelta {
namespace {

using test::TempDir;

// Exercises splitting a command line into words and running children, both through the one-shot
// RunChild and through a ChildProcess object that the test holds. Many cases run a short /bin/sh
// script and judge it by the result struct or by files the script wrote to a temporary directory.
// The last three tests deal with ending and grouping processes: the time limit must reach a
// grandchild, KillAllChildren must end a child still held by its object, and only an interactive
// child shares the caller's process group.
TEST(ChildProcessTest, SplitsCommandLinesLikeAShellWithoutRunningOne) {
    struct Case {
        const char* line;
        std::vector<std::string> want;
    };
    // Quotes group characters and are then dropped. x"" gives x because the empty quotes join the
    // word, while "" alone still makes one empty word. An unclosed quote runs to the end of the
    // line.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"pon  provider", {"pon", "provider"}},
        {"\tnmcli connection up \"Office VPN\"", {"nmcli", "connection", "up", "Office VPN"}},
        {"a 'b  c' d", {"a", "b  c", "d"}},
        {"say \"a \\\"q\\\" b\"", {"say", "a \"q\" b"}},
        {"x\"\"", {"x"}},
        {"\"\"", {""}},
        {"rm -rf $HOME; echo `id`", {"rm", "-rf", "$HOME;", "echo", "`id`"}},
        {"unclosed \"quote here", {"unclosed", "quote here"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCommandLine(c.line), c.want);
    }
}

TEST(ChildProcessTest, ExitCodesAndSignalsAreTold) {
    struct Case {
        const char* script;
        int code;
        bool ok;
    };
    // $$ is the shell's own pid, so the third script kills itself. A child ended by a signal has
    // no exit status and is told as -1.
    const Case cases[] = {
        {"exit 0", 0, true},
        {"exit 3", 3, false},
        {"kill -9 $$", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ChildResult r = RunChild({.argv = {"/bin/sh", "-c", c.script}}, 5000);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_EQ(r.Succeeded(), c.ok);
    }
}

TEST(ChildProcessTest, MissingProgramDoesNotStart) {
    ChildResult r = RunChild({.argv = {"/nonexistent/program"}}, 1000);
    EXPECT_FALSE(r.started);
    // 2 is file not found, both as errno ENOENT and as the translated code.
    EXPECT_EQ(r.error, 2u);
}

TEST(ChildProcessTest, StandardHandlesEnvironmentAndDirectory) {
    TempDir dir;
    dir.Write("in.txt", "from a file\n");
    ChildResult r = RunChild({.argv = {"/bin/sh", "-c", "cat; echo \"$QELTA_X\"; pwd; echo oops >&2"},
                              .workDir = dir.Path(),
                              .env = {"QELTA_X=value with spaces"},
                              .stdinFile = dir.File("in.txt"),
                              .stdoutFile = dir.File("out.txt"),
                              .stderrFile = dir.File("out.txt")},
                             5000);
    ASSERT_TRUE(r.Succeeded());
    // Both output handles name one file. With separate offsets and no append mode, "oops" would
    // overwrite the start instead of following the rest.
    EXPECT_EQ(dir.Read("out.txt"), "from a file\nvalue with spaces\n" + dir.Path() + "\noops\n");

    // A secret handed over on standard input never shows in the arguments.
    r = RunChild({.argv = {"/bin/sh", "-c", "read pw; echo \"[$pw]\""},
                  .stdinText = "s3cret\n",
                  .stdoutFile = dir.File("pw.txt")},
                 5000);
    ASSERT_TRUE(r.Succeeded());
    EXPECT_EQ(dir.Read("pw.txt"), "[s3cret]\n");
}

TEST(ChildProcessTest, TimeLimitKillsTheWholeGroup) {
    TempDir dir;
    // The child leaves a grandchild that ignores SIGTERM and would outlive it.
    const std::string script = "trap '' TERM; (trap '' TERM; sleep 30) & echo $! > " + dir.File("gc.pid") +
                               "; sleep 30";
    auto start = std::chrono::steady_clock::now();
    // The sleeps last 30 s and the ignored SIGTERM is inherited by them, so finishing early takes
    // a signal that cannot be ignored.
    ChildResult r = RunChild({.argv = {"/bin/sh", "-c", script}}, 300);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    pid_t gc = std::stoi(dir.Read("gc.pid"));
    // The grandchild is gone, or a zombie waiting for whoever reaps orphans.
    auto alive = [gc] {
        // The third field is the state letter. Splitting at blanks works because the program name
        // here has none, and a failed open means the process is gone.
        std::ifstream stat("/proc/" + std::to_string(gc) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";
    };
    // Waits at most 2 s (100 times 20 ms), since a killed process does not vanish at once.
    for (int i = 0; i < 100 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive());
}

TEST(ChildProcessTest, KillAllChildrenStopsRunningOnes) {
    ChildProcess a;
    ASSERT_TRUE(a.Start({.argv = {"/bin/sleep", "30"}}));
    EXPECT_TRUE(a.Running());
    KillAllChildren();
    EXPECT_TRUE(a.Wait(1000));
    EXPECT_FALSE(a.Succeeded());
}

TEST(ChildProcessTest, InteractiveChildStaysInTheServersGroup) {
    // An editor must share the terminal's process group to read it; every
    // other child gets a group of its own.
    for (bool interactive : {false, true}) {
        ChildProcess c;
        ChildSpec job{.argv = {"/bin/sleep", "30"}};
        job.interactive = interactive;
        ASSERT_TRUE(c.Start(job));
        // A child that leads its own group has a group id equal to its pid.
        EXPECT_EQ(interactive ? ::getpgrp() : c.Pid(), ::getpgid(c.Pid()));
        c.Kill(100);
        EXPECT_FALSE(c.Running());
    }
}

}  // namespace
}  // namespace qelta
