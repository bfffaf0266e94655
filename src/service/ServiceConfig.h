// ServiceConfig - who the service is and what its unit and parameters hold.
//
// The unit names qeltasvc as its program; qeltasvc finds the server through
// the parameters kept in the registry file under the service's Parameters
// key, so changing them needs no new unit. $QELTA_UNIT_DIR and
// $QELTA_SYSTEMCTL point the wrapper at another unit directory and service
// manager command (tests); $QELTA_SERVICE_USER names another account.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Registry.h"

namespace qelta {

inline constexpr char kServiceName[] = "QELTA";
inline constexpr char kServiceDisplayName[] = "QELTA Email Server";
inline constexpr char kUnitFileName[] = "qelta.service";
inline constexpr char kServerProgramName[] = "qelta";
inline constexpr char kDefaultServiceUser[] = "qelta";

// Read limits of the three values (buffer bytes, so one less character).
inline constexpr size_t kProgramSize = 260;
inline constexpr size_t kStartDirSize = 260;
inline constexpr size_t kProgramParamsSize = 256;

struct ServiceParameters {
    std::string Program;        // the server program beside qeltasvc
    std::string StartDir;       // qeltasvc's directory
    std::string ProgramParams;  // the server's command line, "" by default
};

// The values QuickConfig writes, from qeltasvc's own full path.
ServiceParameters ParametersFor(const std::string& wrapperPath);

// "HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\QELTA\Parameters".
std::string ParametersKey();
// One transaction; false with the last error when not written.
bool WriteParameters(Registry& store, const ServiceParameters& p);
// 0, or the error of the first value that cannot be read (2 when missing);
// missing names that value.
uint32_t ReadParameters(const Registry& store, ServiceParameters& p, std::string& missing);

struct UnitSpec {
    std::string wrapperPath;    // ExecStart
    std::string startDir;       // WorkingDirectory
    std::string user;           // "" runs as the manager's default (root)
    std::string registryPath;   // QELTA_REGISTRY for the service
    std::string runtimeDir;     // QELTA_RUNTIME_DIR for the service
    std::string serverPath;     // ExecReload runs it with "/RELOAD"; "" none
    bool packaged = false;      // the Debian package's unit, not QuickConfig's
};

// The unit text; false when a path cannot be written into a unit (a line
// break), with badPath set to it.
bool UnitText(const UnitSpec& job, std::string& text, std::string& badPath);

std::string UnitDirectory();     // $QELTA_UNIT_DIR, else /etc/systemd/system
std::string UnitPath();          // UnitDirectory()/qelta.service
std::string SystemctlCommand();  // $QELTA_SYSTEMCTL, else systemctl
std::string ServiceUser();       // $QELTA_SERVICE_USER, else qelta
// Whether a service manager is there to take the unit: with the default
// systemctl, systemd must be running (/run/systemd/system exists); a
// $QELTA_SYSTEMCTL stand-in is taken as running.
bool ServiceManagerRunning();

}  // namespace qelta
