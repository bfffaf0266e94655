// MainWindow - the server's hidden main window: a message queue and timers.
//
// Any thread may Post a message; only the main thread (the one that called
// Create) reads the queue and runs the handlers. Send blocks the caller until
// the main thread has handled the message and returns the handler's result;
// sent messages are handled before posted ones, and timers fire only when
// the queue is empty, as WM_TIMER does. Timer periods are measured on the
// Clock's tick count, so a FakeClock drives them in tests.
//
// Handlers are kept in a table by message number; a subsystem installs its
// own with SetHandler. A message without a handler is answered 0.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qelta {

class Clock;

// System message numbers the window understands.
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_TIMECHANGE = 0x001E;
constexpr uint32_t WM_COPYDATA = 0x004A;
constexpr uint32_t WM_USERCHANGED = 0x0054;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 1024;

// The server's own messages.
constexpr uint32_t WM_START_POP3_SERVER = WM_USER + 0;
constexpr uint32_t WM_START_SMTP_SERVER = WM_USER + 1;
constexpr uint32_t WM_TRAY_NOTIFY = WM_USER + 2;
constexpr uint32_t WM_RASCONNECTED = WM_USER + 3;
constexpr uint32_t WM_RASCONNECT = WM_USER + 4;
constexpr uint32_t WM_CLIENT_DONE = WM_USER + 5;
constexpr uint32_t WM_MENU_DONE = WM_USER + 6;
constexpr uint32_t WM_RASDISCONNECTED = WM_USER + 7;
constexpr uint32_t WM_UPDATE_STATUS = WM_USER + 8;
constexpr uint32_t WM_SHOW_ICON = WM_USER + 11;
constexpr uint32_t WM_SHOW_TIP = WM_USER + 12;
constexpr uint32_t WM_START_PASSWORD_SERVER = WM_USER + 13;
constexpr uint32_t WM_START_ADMIN_SERVER = WM_USER + 14;
constexpr uint32_t WM_START_FINGER_SERVER = WM_USER + 15;
constexpr uint32_t WM_LOG_TEXT = WM_USER + 16;
constexpr uint32_t WM_START_LDAP_SERVER = WM_USER + 21;
constexpr uint32_t WM_SHUTDOWN_SERVER = WM_USER + 22;
// The id given to the dialling notifier; there is no message registration
// here, so it is the value used when registration fails.
constexpr uint32_t WM_RASDIALEVENT = 0xCCCD;

// Timers.
constexpr uint32_t TIMER_SCHEDULE = 1;
constexpr uint32_t TIMER_SCHEDULE_PERIOD_MS = 10000;
constexpr uint32_t TIMER_ICON = 2;
constexpr uint32_t TIMER_ICON_PERIOD_MS = 500;

// Name of a message number for the logs ("WM_USER+99" style when unknown).
std::string MessageName(uint32_t message);

struct WindowMessage {
    uint32_t message = 0;
    intptr_t wParam = 0;
    intptr_t lParam = 0;
    // Payload owned by the message: the command text of WM_COPYDATA (its
    // marker is in lParam) and the text of WM_LOG_TEXT.
    std::string text;
};

class MainWindow {
public:
    using Handler = std::function<intptr_t(MainWindow&, const WindowMessage&)>;

    explicit MainWindow(Clock& clock);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Makes the calling thread the window's thread and sends WM_CREATE.
    // False when the window exists already.
    bool Create();
    // Sends WM_DESTROY, then refuses further messages; pending and later
    // Sends return 0. Posted messages already queued are dropped.
    void Destroy();
    bool IsAlive() const;

    void SetHandler(uint32_t message, Handler handler);

    // Thread-safe; false when the window is gone.
    bool Post(uint32_t message, intptr_t wParam = 0, intptr_t lParam = 0, std::string text = {});
    // Handled on the window's thread; from that thread it runs at once.
    // Returns the handler's result, 0 when the window is gone.
    intptr_t Send(uint32_t message, intptr_t wParam = 0, intptr_t lParam = 0, std::string text = {});
    // A control command as WM_COPYDATA with the given marker.
    intptr_t SendCopyData(uint32_t marker, std::string text);

    // (Re)starts a timer; the first tick comes one period from now.
    void SetTimer(uint32_t id, uint32_t periodMs);
    void KillTimer(uint32_t id);
    bool HasTimer(uint32_t id) const;

    // Ends the loop: GetMessage returns false with this code.
    void PostQuit(int exitCode);

    // Waits for the next message (sent ones are handled inside); false on
    // WM_QUIT with the code in `out.wParam`.
    bool GetMessage(WindowMessage& out);
    // As GetMessage without waiting; false when nothing is due.
    bool PeekMessage(WindowMessage& out);
    intptr_t Dispatch(const WindowMessage& msg);
    // GetMessage/Dispatch until WM_QUIT; returns its code.
    int Run();

private:
    struct Pending;
    struct Timer {
        uint32_t periodMs;
        uint32_t dueTick;
    };

    bool OnWindowThread() const;
    // With mutex_ held: hands out a sent message (running it unlocked) or a
    // posted or timer message. Returns true when `out` was filled.
    bool TakeNext(std::unique_lock<std::mutex>& lock, WindowMessage& out, bool& ranSent);
    bool DueTimer(WindowMessage& out);
    // Milliseconds until the earliest timer, or -1 with none.
    int64_t MsToNextTimer() const;

    Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::thread::id owner_;
    bool created_ = false;
    bool alive_ = false;
    bool quit_ = false;
    int exitCode_ = 0;
    std::deque<WindowMessage> posted_;
    std::deque<std::shared_ptr<Pending>> sent_;
    std::map<uint32_t, Timer> timers_;
    std::map<uint32_t, Handler> handlers_;
    std::mutex handlersMutex_;
};

// The process's main window, for the threads that post to it; null before
// start-up creates it and after shutdown.
MainWindow* GetMainWindow();
void SetMainWindow(MainWindow* window);
// Post to the main window if there is one; false otherwise.
bool PostMainWindow(uint32_t message, intptr_t wParam = 0, intptr_t lParam = 0,
                    std::string text = {});

}  // namespace qelta
