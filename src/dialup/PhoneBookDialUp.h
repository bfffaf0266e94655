// PhoneBookDialUp - the dial-up layer on Linux: phone-book commands run by
// threads of the layer, link state kept fresh for the main thread.
//
// Dial starts a worker that runs the entry's dial command (the password on
// its standard input, or in the variable the entry names; never in an
// argument), then waits for the link to be up and watches it while it is. A
// monitor thread probes every entry now and then, so EnumConnections answers
// from what it last saw and links made by other programs are noticed. "Up"
// means: the status command exits 0; else the interface is up with an IPv4
// address; else the fixed address is on one of the machine's interfaces.
// Commands run in the base directory, in a process group of their own, with
// time limits; a hang-up kills a dial still running.
#pragma once

#include <memory>
#include <string>

#include "dialup/DialUpApi.h"

namespace qelta {

struct PhoneBookDialUpOptions {
    std::string phoneBookPath;
    std::string workDir;
    uint32_t monitorPeriodMs = 2000;   // probing of every entry
    uint32_t watchPeriodMs = 500;      // probing of the server's own link
    uint32_t statusLimitMs = 5000;     // one status command
    uint32_t hangupLimitMs = 30000;    // the hang-up command and the link going away
};

class PhoneBookDialUp : public DialUpApi {
public:
    explicit PhoneBookDialUp(PhoneBookDialUpOptions options);
    // Stops the threads (they end on their own soon after).
    ~PhoneBookDialUp() override;

    uint32_t Dial(const std::string& entry, const std::string& user, const std::string& password,
                  DialNotifier notifier, RasHandle& handle) override;
    uint32_t HangUp(RasHandle handle) override;
    uint32_t GetConnectStatus(RasHandle handle, uint32_t& state) override;
    uint32_t EnumConnections(std::vector<ActiveConnection>& out) override;
    uint32_t GetProjection(RasHandle handle, std::string& local, std::string& server) override;
    bool ErrorString(uint32_t code, std::string& text) override;

    // Probes every entry once now (tests, and start-up so the first tick knows).
    void RefreshNow();
    void Stop();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The IPv4 address of an interface that is up, "" when none.
std::string InterfaceIPv4(const std::string& name);
// Whether a dotted IPv4 address is on one of the machine's interfaces.
bool AddressIsLocal(const std::string& dotted);

}  // namespace qelta
