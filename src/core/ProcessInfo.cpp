// ProcessInfo - banner and hardware line from uname, sysinfo and /proc.
#include "core/ProcessInfo.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "core/StringTable.h"

namespace qelta {

namespace {

constexpr uint32_t kVersionTextId = 270;

uint32_t ToMb(uint64_t bytes) { return static_cast<uint32_t>(bytes >> 20); }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string ReadSmallFile(const char* path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

MemoryFigures CurrentMemory() {
    MemoryFigures m;
    struct sysinfo si;
    if (::sysinfo(&si) == 0) {
        const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
        const uint64_t total = si.totalram * unit;
        const uint64_t avail = (si.freeram + si.bufferram) * unit;
        m.physicalTotal = ToMb(total);
        m.physicalAvail = ToMb(avail);
        m.loadPercent = total ? static_cast<uint32_t>((total - avail) * 100 / total) : 0;
        m.pageFileTotal = ToMb(si.totalswap * unit);
        m.pageFileAvail = ToMb(si.freeswap * unit);
    }
    // The address space a process may use: its limit, else the 47-bit user half.
    uint64_t space = uint64_t{1} << 47;
    struct rlimit rl;
    if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) space = rl.rlim_cur;
    uint64_t used = 0;
    unsigned long pages = 0;
    if (std::sscanf(ReadSmallFile("/proc/self/statm").c_str(), "%lu", &pages) == 1) {
        used = static_cast<uint64_t>(pages) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    }
    m.virtualTotal = ToMb(space);
    m.virtualAvail = ToMb(used < space ? space - used : 0);
    return m;
}

}  // namespace

KernelVersion ParseKernelRelease(std::string_view release) {
    KernelVersion v;
    int32_t* parts[] = {&v.major, &v.minor, &v.build};
    size_t pos = 0;
    for (int32_t* part : parts) {
        if (pos >= release.size() || release[pos] < '0' || release[pos] > '9') break;
        int64_t n = 0;
        while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
            if (n < 0x7FFFFFFF) n = n * 10 + (release[pos] - '0');
            ++pos;
        }
        *part = static_cast<int32_t>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
        if (pos >= release.size() || release[pos] != '.') break;
        ++pos;
    }
    return v;
}

std::string CpuModelFromCpuinfo(std::string_view cpuinfo) {
    static constexpr std::string_view kKeys[] = {"model name", "Processor", "cpu model", "Hardware"};
    for (std::string_view key : kKeys) {
        size_t pos = 0;
        while (pos < cpuinfo.size()) {
            size_t end = cpuinfo.find('\n', pos);
            if (end == std::string_view::npos) end = cpuinfo.size();
            const std::string_view line = cpuinfo.substr(pos, end - pos);
            pos = end + 1;
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            if (Trim(line.substr(0, colon)) != key) continue;
            const std::string_view value = Trim(line.substr(colon + 1));
            if (!value.empty()) return std::string(value);
        }
    }
    return {};
}

std::string FormatCpuText(int32_t processors, std::string_view model) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d processors - %.80s", processors,
                  std::string(model).c_str());
    return buf;
}

std::string FormatBannerLine(std::string_view version, std::string_view platform,
                             const KernelVersion& v, std::string_view release) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "QELTA V%.100s Starting - Running on %.100s %d.%d (Build %d) (%.100s)\n",
                  std::string(version).c_str(), std::string(platform).c_str(), v.major, v.minor,
                  v.build, std::string(release).c_str());
    return buf;
}

std::string FormatHardwareLine(std::string_view cpu, const MemoryFigures& m) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "Hardware - CPU:%.100s Memory:Physical:%uMB (%uMB avail) %u%% used "
                  "PageFile:%uMB (%uMB avail) Virtual:%uMB (%uMB avail)\n",
                  std::string(cpu).c_str(), m.physicalTotal, m.physicalAvail, m.loadPercent,
                  m.pageFileTotal, m.pageFileAvail, m.virtualTotal, m.virtualAvail);
    return buf;
}

std::string VersionText() {
    const char* text = StringTableText(kVersionTextId);
    return text != nullptr ? text : "1.2.5";
}

std::string StartBannerLine() {
    struct utsname u;
    std::string release;
    if (::uname(&u) == 0) release = u.release;
    return FormatBannerLine(VersionText(), "Linux", ParseKernelRelease(release), release);
}

std::string HardwareLine() {
    std::string model = CpuModelFromCpuinfo(ReadSmallFile("/proc/cpuinfo"));
    if (model.empty()) {
        struct utsname u;
        if (::uname(&u) == 0) model = u.machine;
    }
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return FormatHardwareLine(FormatCpuText(static_cast<int32_t>(n > 0 ? n : 1), model),
                              CurrentMemory());
}

}  // namespace qelta
