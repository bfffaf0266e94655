// ServiceConfig - parameters in the registry file and the unit's text.
#include "service/ServiceConfig.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/ErrorCode.h"

namespace qelta {

namespace {

std::string EnvOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

// A word of a unit line: "%" is a specifier there, so it is doubled; quotes
// keep blanks inside one word, with " and \ escaped.
std::string UnitWord(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '%') {
            out += "%%";
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
    }
    out += '"';
    return out;
}

// A path setting takes the rest of the line unquoted; only "%" is special.
std::string UnitPathValue(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

}  // namespace

ServiceParameters ParametersFor(const std::string& wrapperPath) {
    ServiceParameters p;
    const size_t slash = wrapperPath.rfind('/');
    p.StartDir = slash == std::string::npos ? std::string(".") : wrapperPath.substr(0, slash);
    if (p.StartDir.empty()) p.StartDir = "/";
    p.Program = (p.StartDir == "/" ? std::string() : p.StartDir) + "/" + kServerProgramName;
    return p;
}

std::string ParametersKey() {
    return std::string("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\") + kServiceName +
           "\\Parameters";
}

bool WriteParameters(Registry& store, const ServiceParameters& p) {
    return store.Update([&p](RegistryTree& tree) {
        const std::string key = ParametersKey();
        tree.SetString(key, "Program", p.Program);
        tree.SetString(key, "StartDir", p.StartDir);
        tree.SetString(key, "ProgramParams", p.ProgramParams);
        return true;
    });
}

uint32_t ReadParameters(const Registry& store, ServiceParameters& p, std::string& missing) {
    RegistryTree tree;
    if (!store.Load(tree)) {
        missing = "Program";
        return GetLastError();
    }
    const std::string key = ParametersKey();
    struct Field {
        const char* name;
        std::string* out;
        size_t size;
    };
    const Field fields[] = {{"Program", &p.Program, kProgramSize},
                            {"StartDir", &p.StartDir, kStartDirSize},
                            {"ProgramParams", &p.ProgramParams, kProgramParamsSize}};
    for (const Field& f : fields) {
        if (!tree.GetString(key, f.name, *f.out, f.size)) {
            missing = f.name;
            return kErrorFileNotFound;
        }
    }
    return 0;
}

bool UnitText(const UnitSpec& job, std::string& text, std::string& badPath) {
    for (const std::string* s : {&job.wrapperPath, &job.startDir, &job.registryPath,
                                 &job.runtimeDir, &job.user, &job.serverPath}) {
        if (s->find_first_of("\r\n") != std::string::npos) {
            badPath = *s;
            return false;
        }
    }
    text = job.packaged
               ? "# qelta.service - installed and removed with the qelta Debian package.\n"
               : "# qelta.service - written by \"qeltasvc QuickConfig\", removed by \"qeltasvc QuickRemove\".\n";
    text += "# qeltasvc starts the server named by the Program, StartDir and ProgramParams\n";
    text += "# values of the service's Parameters key in the registry file below.\n";
    text += "[Unit]\n";
    text += std::string("Description=") + kServiceDisplayName + "\n";
    text += "After=network-online.target\nWants=network-online.target\n\n";
    text += "[Service]\n";
    text += "Type=notify\nNotifyAccess=main\n";
    text += "ExecStart=" + UnitWord(job.wrapperPath) + "\n";
    text += "WorkingDirectory=" + UnitPathValue(job.startDir) + "\n";
    if (!job.user.empty() && job.user != "root") {
        text += "User=" + UnitPathValue(job.user) + "\n";
        // The standard ports are below 1024.
        text += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
    }
    text += "Environment=" + UnitWord("QELTA_REGISTRY=" + job.registryPath) + "\n";
    text += "Environment=" + UnitWord("QELTA_RUNTIME_DIR=" + job.runtimeDir) + "\n";
    if (job.runtimeDir == "/run/qelta") {
        text += "RuntimeDirectory=qelta\nRuntimeDirectoryMode=0700\n";
    }
    // Only qeltasvc gets the stop signal; it asks the server to shut down
    // and the group is killed only if that does not end it in time.
    // `systemctl reload qelta`: the server, found through the same registry
    // file, reads its settings again (a SIGHUP to qeltasvc does the same).
    if (!job.serverPath.empty()) text += "ExecReload=" + UnitWord(job.serverPath) + " /RELOAD\n";
    text += "KillMode=mixed\nTimeoutStopSec=60\n";
    text += "Restart=on-failure\nRestartSec=10\n\n";
    text += "[Install]\nWantedBy=multi-user.target\n";
    return true;
}

std::string UnitDirectory() { return EnvOr("QELTA_UNIT_DIR", "/etc/systemd/system"); }

std::string UnitPath() { return UnitDirectory() + "/" + kUnitFileName; }

std::string SystemctlCommand() { return EnvOr("QELTA_SYSTEMCTL", "systemctl"); }

std::string ServiceUser() { return EnvOr("QELTA_SERVICE_USER", kDefaultServiceUser); }

bool ServiceManagerRunning() {
    const char* standIn = std::getenv("QELTA_SYSTEMCTL");
    if (standIn != nullptr && *standIn != '\0') return true;
    return ::access("/run/systemd/system", F_OK) == 0;
}

}  // namespace qelta
