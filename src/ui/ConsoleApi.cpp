// ConsoleApi - the route table and the handlers of the console's API.
#include "ui/ConsoleApi.h"

#include <nlohmann/json.hpp>

#include "core/Settings.h"
#include "ui/ConsoleLogon.h"
#include "ui/PropertiesApi.h"
#include "ui/PropertiesLease.h"
#include "ui/QueueView.h"
#include "ui/StatusView.h"
#include "ui/TrafficPlots.h"

namespace qelta {

namespace {

using nlohmann::json;

constexpr uint32_t kDefaultIdleMinutes = 30;
constexpr uint64_t kDefaultRows = 100;
constexpr uint64_t kMaxRows = 500;
constexpr uint64_t kDefaultPageBytes = 64 * 1024;
constexpr uint64_t kMaxPageBytes = 1024 * 1024;
constexpr uint64_t kMaxOffset = uint64_t(1) << 40;

std::string SessionCookie(const std::string& token, bool tls, bool clear) {
    std::string c = std::string(kSessionCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    if (tls) c += "; Secure";
    if (clear) c += "; Max-Age=0";
    return c;
}

void StartSession(const ApiCall& call, const std::string& user, ApiResponse& out) {
    std::string token, csrf;
    if (!Sessions().Open(user, token, csrf)) {
        ApiError(out, 500, "No session could be made");
        return;
    }
    out.headers.emplace_back("Set-Cookie", SessionCookie(token, call.request.tls, false));
    SendJson(out, json{{"user", user}, {"csrf", csrf}});
}

void Logon(const ApiCall& call, ApiResponse& out) {
    // JSON only: a form on another site cannot post that without asking.
    if (call.request.contentType.rfind("application/json", 0) != 0) {
        ApiError(out, 415, "The logon takes a JSON body (Content-Type: application/json)");
        return;
    }
    json body = json::parse(call.request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        ApiError(out, 400, "The body must be a JSON object with user and password");
        return;
    }
    LogonResult r;
    if (body.value("auto", false)) {
        r = ConsoleAutoLogon(call.request.loopback);
    } else {
        const json& user = body.contains("user") ? body["user"] : json();
        const json& password = body.contains("password") ? body["password"] : json();
        if (!user.is_string() || !password.is_string()) {
            ApiError(out, 400, "The body must be a JSON object with user and password");
            return;
        }
        r = ConsoleLogon(user.get<std::string>(), password.get<std::string>(), call.request.remote);
    }
    if (!r.ok) {
        ApiError(out, 401, r.error);
        return;
    }
    StartSession(call, r.user, out);
}

void Logoff(const ApiCall& call, ApiResponse& out) {
    CloseProperties(call.token);
    Sessions().Close(call.token);
    out.headers.emplace_back("Set-Cookie", SessionCookie("", call.request.tls, true));
    SendJson(out, json{{"user", call.session.user}, {"loggedOff", true}});
}

void SessionInfo(const ApiCall& call, ApiResponse& out) {
    SendJson(out, json{{"user", call.session.user}, {"csrf", call.session.csrf}});
}

void Status(const ApiCall&, ApiResponse& out) {
    StatusSnapshot s = TakeStatusSnapshot();
    SendJson(out, json{{"state", s.state},
                       {"progress", {{"upper", s.progressUpper}, {"lower", s.progressLower}}},
                       {"outQueue", s.outQueue},
                       {"inQueues", s.inQueues},
                       {"lastPoll", s.lastPoll},
                       {"nextPoll", s.nextPoll},
                       {"tip", s.tip},
                       {"icon", s.icon},
                       {"history", s.history}});
}

void Traffic(const ApiCall&, ApiResponse& out) {
    TrafficData d = CurrentTraffic();
    json hours = json::object(), days = json::object();
    for (size_t k = 0; k < kTrafficSeries; ++k) {
        hours[kTrafficSeriesNames[k]] = d.perHour[k];
        days[kTrafficSeriesNames[k]] = d.perDay[k];
    }
    json boxes = json::array();
    for (const auto& m : d.mailboxes) boxes.push_back({{"user", m.user}, {"messages", m.messages}, {"bytes", m.bytes}});
    SendJson(out, json{{"hourLabels", d.hourLabels}, {"perHour", hours}, {"dayLabels", d.dayLabels},
                       {"perDay", days}, {"mailboxes", boxes}});
}

void Queues(const ApiCall&, ApiResponse& out) {
    json rows = json::array();
    for (const QueueCount& q : QueueSummary()) rows.push_back({{"name", q.name}, {"pending", q.pending}});
    SendJson(out, json{{"queues", rows}});
}

// The queue named by segment 2, or an error answered.
bool QueueOf(const ApiCall& call, ApiResponse& out, std::string& queue) {
    if (!ResolveQueue(call.target.segments[2], queue)) {
        ApiError(out, 404, "No such queue");
        return false;
    }
    return true;
}

void QueueList(const ApiCall& call, ApiResponse& out) {
    std::string queue;
    if (!QueueOf(call, out, queue)) return;
    const uint64_t offset = QueryNumber(call.target, "offset", 0, kMaxOffset);
    const uint64_t limit = QueryNumber(call.target, "limit", kDefaultRows, kMaxRows);
    auto order = call.target.query.find("order");
    const bool newest = order != call.target.query.end() && order->second == "newest";
    QueuePage page;
    if (!ListQueue(queue, size_t(offset), size_t(limit), newest, page)) {
        ApiError(out, 404, "No such queue");
        return;
    }
    json rows = json::array();
    for (const QueueRow& r : page.rows) {
        rows.push_back({{"file", r.file}, {page.outgoing ? "to" : "from", r.party}, {"subject", r.subject},
                        {"sent", r.sent}, {"size", r.size}, {"time", r.timeMs}});
    }
    SendJson(out, json{{"queue", queue}, {"outgoing", page.outgoing}, {"locked", page.locked}, {"total", page.total},
                       {"offset", offset}, {"messages", rows}});
}

void AnswerQueueResult(QueueResult r, ApiResponse& out) {
    switch (r) {
        case QueueResult::Ok: break;
        case QueueResult::NoQueue: ApiError(out, 404, "No such queue"); break;
        case QueueResult::NoFile: ApiError(out, 404, "***Error opening File***"); break;
        case QueueResult::Locked: ApiError(out, 409, kLockFailed); break;
        case QueueResult::Failed: ApiError(out, 500, "The message could not be deleted"); break;
    }
}

void MessageText(const ApiCall& call, ApiResponse& out) {
    std::string queue;
    if (!QueueOf(call, out, queue)) return;
    const uint64_t offset = QueryNumber(call.target, "offset", 0, kMaxOffset);
    const uint64_t limit = QueryNumber(call.target, "limit", kDefaultPageBytes, kMaxPageBytes);
    MessagePage page;
    QueueResult r = ReadMessagePage(queue, call.target.segments[3], offset, limit == 0 ? 1 : limit, page);
    if (r != QueueResult::Ok) {
        AnswerQueueResult(r, out);
        return;
    }
    out.status = 200;
    // Shown as text whatever it holds; nosniff keeps the browser to that.
    out.contentType = "text/plain; charset=iso-8859-1";
    out.headers.emplace_back("X-Message-Offset", std::to_string(page.offset));
    out.headers.emplace_back("X-Message-Total", std::to_string(page.total));
    out.headers.emplace_back("X-Next-Offset", std::to_string(page.offset + page.text.size()));
    out.body = std::move(page.text);
}

void MessageDelete(const ApiCall& call, ApiResponse& out) {
    std::string queue;
    if (!QueueOf(call, out, queue)) return;
    QueueResult r = DeleteMessage(queue, call.target.segments[3], call.session.user);
    if (r != QueueResult::Ok) {
        AnswerQueueResult(r, out);
        return;
    }
    SendJson(out, json{{"deleted", call.target.segments[3]}, {"queue", queue}});
}

bool Matches(const ApiRoute& route, const std::vector<std::string>& segments) {
    if (route.pattern.size() != segments.size()) return false;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (route.pattern[i] != "{}" && route.pattern[i] != segments[i]) return false;
    }
    return true;
}

}  // namespace

void SendJson(ApiResponse& out, const json& j, int status) {
    out.status = status;
    out.contentType = "application/json";
    // Message headers may hold any bytes: invalid UTF-8 becomes U+FFFD.
    out.body = j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void ApiError(ApiResponse& out, int status, const std::string& text) {
    SendJson(out, json{{"error", text}}, status);
}

uint32_t SessionIdleMs() {
    uint32_t minutes = GetSettings()->ConsoleIdleMinutes;
    if (minutes == 0 || minutes > 24 * 60) minutes = kDefaultIdleMinutes;
    return minutes * 60000u;
}

std::vector<ApiRoute>& ApiRoutes() {
    static std::vector<ApiRoute> routes = {
        {"POST", {"api", "logon"}, RouteAccess::Public, Logon},
        {"POST", {"api", "logoff"}, RouteAccess::Change, Logoff},
        {"GET", {"api", "session"}, RouteAccess::Session, SessionInfo},
        {"GET", {"api", "status"}, RouteAccess::Session, Status},
        {"GET", {"api", "traffic"}, RouteAccess::Session, Traffic},
        {"GET", {"api", "queues"}, RouteAccess::Session, Queues},
        {"GET", {"api", "queues", "{}"}, RouteAccess::Session, QueueList},
        {"GET", {"api", "queues", "{}", "{}"}, RouteAccess::Session, MessageText},
        {"DELETE", {"api", "queues", "{}", "{}"}, RouteAccess::Change, MessageDelete},
    };
    static const bool sheet = [] {
        for (ApiRoute& r : PropertiesRoutes()) routes.push_back(std::move(r));
        return true;
    }();
    (void)sheet;
    return routes;
}

void DispatchApi(const ApiRequest& request, ApiResponse& out) {
    ConsoleTarget target;
    if (!ParseConsoleTarget(request.target, target)) {
        ApiError(out, 400, "Bad request path");
        return;
    }
    const ApiRoute* route = nullptr;
    bool pathKnown = false;
    for (const ApiRoute& r : ApiRoutes()) {
        if (!Matches(r, target.segments)) continue;
        pathKnown = true;
        if (request.method == r.method || (request.method == "HEAD" && std::string(r.method) == "GET")) {
            route = &r;
            break;
        }
    }
    if (!route) {
        ApiError(out, pathKnown ? 405 : 404, pathKnown ? "Method not allowed" : "No such API path");
        return;
    }
    ApiCall call{request, target, {}, FindCookie(request.cookie, kSessionCookie)};
    if (route->access != RouteAccess::Public) {
        auto session = Sessions().Use(call.token, SessionIdleMs());
        if (!session) {
            ApiError(out, 401, "Not logged on");
            return;
        }
        call.session = *session;
        if (route->access == RouteAccess::Change && !TokensEqual(request.csrf, session->csrf)) {
            ApiError(out, 403, "Missing or wrong X-CSRF-Token");
            return;
        }
    }
    route->handler(call, out);
}

}  // namespace qelta
