// ProcessInfoTest - the banner and hardware lines and the parsing behind them.
#include "core/ProcessInfo.h"

#include <gtest/gtest.h>

namespace qelta {
namespace {

// Checks the text work behind the two start-up log lines: splitting a kernel release into numbers,
// picking the CPU model out of cpuinfo text, and formatting both lines from fixed figures. The
// last test builds the lines from the real machine, so it compares only their beginnings.
TEST(ProcessInfo, KernelReleaseGivesMajorMinorBuild) {
    struct Case {
        const char* release;
        int32_t major, minor, build;
    };
    // Missing parts count as 0 and text after the numbers is ignored. A release that does not
    // start with a digit gives all zeros, and a number too large for int32_t is held at its
    // maximum while the parts after it are still read.
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},   {"4.19.260", 4, 19, 260}, {"5.10", 5, 10, 0},
        {"6.18.44-fc-v4990", 6, 18, 44}, {"", 0, 0, 0},          {"x.1", 0, 0, 0},
        {"99999999999.1.2", 0x7FFFFFFF, 1, 2},
    };
    for (const Case& c : cases) {
        const KernelVersion v = ParseKernelRelease(c.release);
        EXPECT_EQ(v.major, c.major) << c.release;
        EXPECT_EQ(v.minor, c.minor) << c.release;
        EXPECT_EQ(v.build, c.build) << c.release;
    }
}

TEST(ProcessInfo, CpuModelComesFromTheFirstKnownField) {
    // The lower-case "processor" lines hold only an index and must not be taken for the model.
    const char* x86 =
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5 CPU\n"
        "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i5 CPU\n";
    const char* arm = "processor\t: 0\nBogoMIPS\t: 48.00\n\nHardware\t: BCM2835\n";
    // Both fields are present here, and "Processor" wins over "Hardware".
    const char* old = "Processor\t: ARMv7 Processor rev 4 (v7l)\nHardware\t: BCM2709\n";
    EXPECT_EQ(CpuModelFromCpuinfo(x86), "Intel(R) Core(TM) i5 CPU");
    EXPECT_EQ(CpuModelFromCpuinfo(arm), "BCM2835");
    EXPECT_EQ(CpuModelFromCpuinfo(old), "ARMv7 Processor rev 4 (v7l)");
    // An empty value gives an empty model; the text of the next line is not pulled in.
    EXPECT_EQ(CpuModelFromCpuinfo("model name\t:\nflags: x\n"), "");
}

TEST(ProcessInfo, LinesHaveTheLogFormat) {
    EXPECT_EQ(FormatBannerLine("1.2.5", "Linux", {6, 1, 0}, "6.1.0-18-amd64"),
              "QELTA V1.2.5 Starting - Running on Linux 6.1 (Build 0) (6.1.0-18-amd64)\n");
    MemoryFigures m{16000, 12000, 25, 975, 900, 134217728, 134200000};
    EXPECT_EQ(FormatHardwareLine(FormatCpuText(4, "Intel(R) Core(TM) i5 CPU"), m),
              "Hardware - CPU:4 processors - Intel(R) Core(TM) i5 CPU Memory:Physical:16000MB "
              "(12000MB avail) 25% used PageFile:975MB (900MB avail) Virtual:134217728MB "
              "(134200000MB avail)\n");
    // The model is cut to 80 characters, and the word stays "processors" even for a count of 1.
    const std::string longModel(300, 'M');
    EXPECT_EQ(FormatCpuText(1, longModel), "1 processors - " + std::string(80, 'M'));
}

TEST(ProcessInfo, ThisMachineIsReportedAsLinux) {
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(StartBannerLine().rfind("QELTA V1.2.5 Starting - Running on Linux ", 0), 0u);
    EXPECT_EQ(HardwareLine().rfind("Hardware - CPU:", 0), 0u);
}

}  // namespace
}  // namespace qelta
