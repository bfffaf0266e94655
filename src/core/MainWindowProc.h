// MainWindowProc - what the main window does with each of its messages.
//
// The core's handlers: control commands, the tray icon and menu, the two
// timers, logging for other threads, the close message (ignored) and the
// shutdown message (destroys the window, which ends the loop). Subsystems
// above the core replace or add handlers through Hooks().messageHandlers.
#pragma once

#include <string_view>

#include "core/ControlCommands.h"

namespace qelta {

class MainWindow;

// The words of a control command, acted on through the window.
class WindowControlActions : public ControlActions {
public:
    explicit WindowControlActions(MainWindow& window) : window_(window) {}
    void Shutdown() override;
    void OpenProperties() override;
    void OpenStatus() override;
    void ConnectAllPrimary() override;
    void ConnectAll() override;
    bool ConnectionInUse(int index) override;
    void Connect(int index) override;
    void ShowIcon(bool show) override;
    void TestIncoming() override;
    void Reload() override;

private:
    MainWindow& window_;
};

// WM_COPYDATA: logs the line and runs it; 0 for another marker.
uint32_t HandleControlCommand(MainWindow& window, uint32_t marker, std::string_view line);

// Installs the core's handlers, then those of Hooks().messageHandlers.
void InstallWindowHandlers(MainWindow& window);

}  // namespace qelta
