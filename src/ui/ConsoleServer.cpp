// ConsoleServer - cpp-httplib serving the console's files and its API.
//
// httplib runs its own accept loop and a pool of request threads; the loop
// runs on one of our worker threads so shutdown waits for it, and stopping
// closes the listener and lets requests in progress end.
#include "ui/ConsoleServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "core/Log.h"
#include "core/Settings.h"
#include "core/StartupHooks.h"
#include "core/WorkerThreads.h"
#include "platform/Shell.h"
#include "ui/ConsoleApi.h"
#include "ui/ConsoleSessions.h"
#include "ui/WebAssets.h"

namespace qelta {

namespace {

// Runs the console's HTTP or HTTPS listener and answers its requests. StartConsoleServer reads the
// settings, builds the server, binds the port, stores the server in State and then runs the accept
// loop on a worker thread. Requests reach Answer on httplib's pool threads, which refuses plain
// HTTP from elsewhere, passes /api targets to DispatchApi and serves the rest from the web assets.
// StopConsoleServer takes the server back out of State, stops it and clears the sessions.
constexpr size_t kRequestThreads = 16;
// Room for an uploaded user list: the import refuses more than 1 MB with a
// message of its own, anything past this gets a plain 413.
constexpr size_t kMaxBody = 4 * 1024 * 1024;
// Bounds how long a silent client can hold one of the request threads.
constexpr time_t kReadTimeoutSeconds = 30;
// An idle kept-alive connection holds a request thread, and shutdown waits
// for those: short, but longer than the pages' polling interval.
constexpr time_t kKeepAliveSeconds = 2;

// Everything is denied first and then opened by kind. base-uri, form-action and frame-ancestors do
// not fall back to default-src, so they have to be spelled out. With 'self' alone, inline scripts
// and styles in a page are blocked.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
constexpr char kPlainRefused[] =
    "The console answers plain HTTP only on this machine; use HTTPS (set a certificate under the TLS "
    "key) or set ConsolePlainHttp to 1.\n";

// The mutex guards the server pointer; port is atomic, so ConsoleListenPort reads it without the
// lock.
struct ConsoleState {
    std::mutex mutex;
    std::shared_ptr<httplib::Server> server;
    std::atomic<uint16_t> port{0};
};

ConsoleState& State() {
    static ConsoleState s;
    return s;
}

// Reports a start failure on stderr, in a message box and in the log. The callers' texts bring
// their own line end.
void Failed(const std::string& text) {
    std::fprintf(stderr, "qelta: %s", text.c_str());
    ShellMessageBox(text, "QELTA Error", MB_OK | MB_ICONWARNING);
    LogPrintf(0, "Error: %.450s\n", text.c_str());
}

// The plain HTTP check comes first, so a refused caller reaches neither the API nor the files.
void Answer(const httplib::Request& req, httplib::Response& res, bool tls, bool plainAnywhere) {
    const bool loopback = IsLoopbackAddress(req.remote_addr.c_str());
    if (!tls && !loopback && !plainAnywhere) {
        res.status = 403;
        res.set_content(kPlainRefused, "text/plain; charset=utf-8");
        return;
    }
    const std::string& target = req.target;
    // rfind with position 0 is a prefix test. "/api", "/api/lists" and "/api?x=1" match, but
    // "/apix" does not and is looked up as a file.
    if (target == "/api" || target.rfind("/api/", 0) == 0 || target.rfind("/api?", 0) == 0) {
        ApiRequest a;
        a.method = req.method;
        a.target = target;
        a.body = req.body;
        a.contentType = req.get_header_value("Content-Type");
        a.cookie = req.get_header_value("Cookie");
        a.csrf = req.get_header_value(kCsrfHeader);
        a.remote = req.remote_addr;
        a.loopback = loopback;
        a.tls = tls;
        ApiResponse out;
        DispatchApi(a, out);
        res.status = out.status;
        for (auto& [name, value] : out.headers) res.set_header(name.c_str(), value);
        // API answers carry session and settings data, which a browser must not keep in its cache.
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(out.body), out.contentType.c_str());
        return;
    }
    // httplib sends HEAD requests to the Get handler, so HEAD has to be let through here too.
    if (req.method != "GET" && req.method != "HEAD") {
        res.status = 405;
        res.set_content("Method not allowed\n", "text/plain; charset=utf-8");
        return;
    }
    // Without a "?" find gives npos and substr keeps the whole target. The path is not
    // percent-decoded, so an escaped name is looked up as it stands.
    const std::string path = target.substr(0, target.find('?'));
    const WebAsset* asset = FindWebAsset(path);
    if (!asset) {
        res.status = 404;
        res.set_content("Not found\n", "text/plain; charset=utf-8");
        return;
    }
    res.status = 200;
    res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, WebAssetType(path));
}

std::string BindAddressText(uint32_t networkOrder) {
    in_addr a{};
    a.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

bool IsLoopbackAddress(const char* address) {
    if (std::strncmp(address, "::ffff:", 7) == 0) address += 7;
    in_addr a4{};
    if (::inet_pton(AF_INET, address, &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    return ::inet_pton(AF_INET6, address, &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

bool StartConsoleServer() {
    auto s = GetSettings();
    if (s->EnableConsoleServer == 0) {
        LogPrintf(0, "Console Server Disabled - Not Starting\n");
        return false;
    }
    const uint32_t port = s->ConsoleClientPort;
    // With only one of the two files set the server is a plain HTTP one.
    const bool tls = !s->TlsCertificateFile.empty() && !s->TlsKeyFile.empty();
    std::shared_ptr<httplib::Server> server;
    if (tls) {
        auto secure = std::make_shared<httplib::SSLServer>(s->TlsCertificateFile.c_str(), s->TlsKeyFile.c_str());
        if (!secure->is_valid()) {
            Failed("Console Server not started - the TLS certificate or key cannot be used (" +
                   s->TlsCertificateFile + ", " + s->TlsKeyFile + ")\n");
            return false;
        }
        server = secure;
    } else {
        server = std::make_shared<httplib::Server>();
    }
    // httplib owns the pool returned here and deletes it.
    server->new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
    server->set_payload_max_length(kMaxBody);
    server->set_read_timeout(kReadTimeoutSeconds, 0);
    server->set_keep_alive_timeout(kKeepAliveSeconds);
    server->set_default_headers({{"Content-Security-Policy", kPolicy},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"X-Frame-Options", "DENY"},
                                 {"Referrer-Policy", "no-referrer"}});
    // Copied into the handler, so a changed ConsolePlainHttp counts only from the next start.
    const bool plainAnywhere = s->ConsolePlainHttp != 0;
    auto handler = [tls, plainAnywhere](const httplib::Request& req, httplib::Response& res) {
        Answer(req, res, tls, plainAnywhere);
    };
    // One handler takes all paths of these five methods, which leaves the choice between API, file
    // and 405 to Answer.
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Delete(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    // A handler's exception ends as a fixed 500 answer; its text is not sent to the caller.
    server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("{\"error\":\"Internal error\"}", "application/json");
    });

    const std::string host = BindAddressText(s->ConsoleAllowedIpAddress);
    // The range is checked before the port is narrowed to int and uint16_t: 70000 is refused here
    // instead of being cut to 4464. Binding on this thread lets a taken port be reported before
    // the accept loop exists.
    if (port < 1 || port > 0xFFFF || !server->bind_to_port(host, int(port))) {
        Failed("Console Server not started - Couldn't Bind Socket (Port " + std::to_string(port) + ") " +
               std::strerror(errno) + ". Please ensure no other software is providing a service on this port\n");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        State().server = server;
        State().port = uint16_t(port);
    }
    // The lambda holds its own shared_ptr, so the server lives until the accept loop has returned.
    if (!StartWorkerThread("Console Server", [server] { server->listen_after_bind(); })) {
        Failed("Console Server not started - no thread\n");
        State().port = 0;
        return false;
    }
    std::fprintf(stderr, "qelta: CONSOLE server listening on port %u (%s)\n", port, tls ? "https" : "http");
    LogPrintf(1, "Console Server listening on %.40s port %u (%s)\n", host.c_str(), port, tls ? "https" : "http");
    return true;
}

void StopConsoleServer() {
    std::shared_ptr<httplib::Server> server;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        server = State().server;
    }
    State().port = 0;
    // stop() is called on a local copy with the mutex released; the pointer is null when no server
    // was ever stored.
    if (server) server->stop();
    Sessions().Clear();
}

uint16_t ConsoleListenPort() { return State().port.load(); }

void InstallConsoleServer() {
    // The lambda drops the bool result; StartConsoleServer has reported a failure by then.
    Hooks().console = ServerHooks{[] { StartConsoleServer(); }, StopConsoleServer};
}

}  // namespace qelta
