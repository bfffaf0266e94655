// qelta - the mail server's entry point.
//
// The command line is a line of control commands (see ControlCommands.h);
// "/REG:<name>" selects a registry profile. Subsystems above the core fill
// in their start-up hooks here, before the server starts.
#include <string>
#include <vector>

#include "core/Startup.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return qelta::RunServer(args);
}
