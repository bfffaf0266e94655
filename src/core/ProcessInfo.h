// ProcessInfo - the start banner and the hardware line of the main log.
//
// The platform is reported with Linux's own names: "Linux", the kernel
// release from uname (its first three numbers as major, minor and build),
// memory from sysinfo and the CPU model from /proc/cpuinfo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qelta {

struct KernelVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t build = 0;
};

struct MemoryFigures {   // all in MB except the load
    uint32_t physicalTotal = 0;
    uint32_t physicalAvail = 0;
    uint32_t loadPercent = 0;
    uint32_t pageFileTotal = 0;   // swap
    uint32_t pageFileAvail = 0;
    uint32_t virtualTotal = 0;    // the process's address space
    uint32_t virtualAvail = 0;
};

// "6.1.0-18-amd64" -> 6, 1, 0; missing numbers are 0.
KernelVersion ParseKernelRelease(std::string_view release);
// The first "model name" (x86), "Processor"/"cpu model"/"Hardware" (others)
// value of /proc/cpuinfo text; "" when none.
std::string CpuModelFromCpuinfo(std::string_view cpuinfo);
// "%d processors - %.80s".
std::string FormatCpuText(int32_t processors, std::string_view model);

std::string FormatBannerLine(std::string_view version, std::string_view platform,
                             const KernelVersion& v, std::string_view release);
std::string FormatHardwareLine(std::string_view cpu, const MemoryFigures& m);

// The lines for this machine and process.
std::string VersionText();       // string-table entry 270
std::string StartBannerLine();
std::string HardwareLine();

}  // namespace qelta
