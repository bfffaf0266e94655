// qelta_package_files - writes the unit and the registry file the Debian
// package installs, from the same code qeltasvc QuickConfig uses, so the
// packaged service cannot drift from the one QuickConfig writes.
//
//   qelta_package_files DIR   ->  DIR/qelta.service, DIR/qelta.reg
#include <cstdio>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "service/ServiceConfig.h"

namespace {

constexpr char kBinDir[] = "/usr/bin";
constexpr char kRegistryPath[] = "/etc/qelta/qelta.reg";
constexpr char kBaseDir[] = "/var/lib/qelta";
constexpr char kRuntimeDir[] = "/run/qelta";
constexpr char kRootKey[] = "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA";

bool Write(const std::string& path, const std::string& text) {
    if (qelta::DurableWriteFile(path, text, 0644)) return true;
    std::fprintf(stderr, "qelta_package_files: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qelta;
    if (argc != 2) {
        std::fprintf(stderr, "usage: qelta_package_files DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    MakeDirectories(dir, 0755);
    const std::string wrapper = std::string(kBinDir) + "/qeltasvc";

    UnitSpec job;
    job.wrapperPath = wrapper;
    job.startDir = kBinDir;
    job.user = kDefaultServiceUser;
    job.registryPath = kRegistryPath;
    job.runtimeDir = kRuntimeDir;
    job.packaged = true;
    // "systemctl reload qelta" reads the settings again, as QuickConfig's unit does.
    job.serverPath = std::string(kBinDir) + "/qelta";
    std::string unit, badPath;
    if (!UnitText(job, unit, badPath)) return 1;

    // What QuickConfig would store, and where the service keeps its data.
    RegistryTree tree;
    tree.SetString(kRootKey, "BasePath", kBaseDir);
    const ServiceParameters p = ParametersFor(wrapper);
    tree.SetString(ParametersKey(), "Program", p.Program);
    tree.SetString(ParametersKey(), "StartDir", p.StartDir);
    tree.SetString(ParametersKey(), "ProgramParams", p.ProgramParams);

    return Write(dir + "/" + kUnitFileName, unit) && Write(dir + "/qelta.reg", tree.Serialize()) ? 0 : 1;
}
