// ConsoleApi - the console's JSON API under /api/, dispatched from one
// table of routes.
//
// A route names its method, its path pattern ("{}" takes one segment) and
// what it needs: nothing (logon, the pages), a session, or a session plus
// the CSRF token in X-CSRF-Token (every request that changes something).
// Without a session the answer is 401, without the right CSRF token 403,
// and in both cases nothing is done. Pages added later add rows here.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ui/ConsolePaths.h"
#include "ui/ConsoleSessions.h"

namespace qelta {

struct ApiRequest {
    std::string method;     // "GET", "POST", "DELETE"
    std::string target;     // raw request target, still escaped
    std::string body;
    std::string contentType;  // the Content-Type header
    std::string cookie;     // the Cookie header
    std::string csrf;       // the X-CSRF-Token header
    std::string remote;     // caller's address
    bool loopback = false;
    bool tls = false;
};

struct ApiResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

enum class RouteAccess { Public, Session, Change };

// What a handler is given: the parsed target, the request, and the session
// (empty user for public routes without one).
struct ApiCall {
    const ApiRequest& request;
    const ConsoleTarget& target;
    ConsoleSession session;
    std::string token;
};

using RouteHandler = std::function<void(const ApiCall& call, ApiResponse& out)>;

struct ApiRoute {
    const char* method;
    std::vector<std::string> pattern;
    RouteAccess access;
    RouteHandler handler;
};

// The routes; a later page appends its own before the server starts.
std::vector<ApiRoute>& ApiRoutes();

// Answers one request to /api/... .
void DispatchApi(const ApiRequest& request, ApiResponse& out);

// A JSON error answer {"error": text}.
void ApiError(ApiResponse& out, int status, const std::string& text);
// A JSON answer; invalid UTF-8 in texts becomes U+FFFD.
void SendJson(ApiResponse& out, const nlohmann::json& j, int status = 200);

// The idle limit of a session from the settings.
uint32_t SessionIdleMs();

}  // namespace qelta
