// PropertiesApi - the lease and settings-page routes, and the route list
// of the whole sheet.
#include "ui/PropertiesApi.h"

#include <cstdio>
#include <memory>

#include "core/Log.h"
#include "core/Settings.h"
#include "dialup/Scheduler.h"
#include "platform/Clock.h"
#include "ui/PropertiesLease.h"
#include "ui/SettingsPages.h"

namespace qelta {

namespace {

using nlohmann::json;

std::string LocalTimeText(int64_t wallMs) {
    const LocalTime t = GetClock().ToLocal(wallMs);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

json LeaseJson(const LeaseState& s) {
    json j = {{"held", s.held}, {"mine", s.mine}, {"leaseSeconds", s.seconds}};
    if (s.held) {
        j["user"] = s.user;
        j["since"] = LocalTimeText(s.sinceMs);
        j["sinceMs"] = s.sinceMs;
    }
    return j;
}

std::string HeldText(const LeaseState& s) {
    return "The properties are open by " + s.user + " since " + LocalTimeText(s.sinceMs);
}

void Open(const ApiCall& call, ApiResponse& out) {
    LeaseState s;
    switch (OpenProperties(call.token, call.session.user, s)) {
        case LeaseOpen::Ok:
            // The administrator who opened the sheet is the next logon's default.
            RunUnderProperties(call.token, [&] {
                if (GetSettings()->LoginUser == call.session.user) return;
                ServerSettings changed = *GetSettings();
                changed.LoginUser = call.session.user;
                if (SaveSettings(changed)) PublishSettings(std::make_shared<const ServerSettings>(changed));
            });
            SendJson(out, LeaseJson(s));
            return;
        case LeaseOpen::HeldByConsole: {
            json j = LeaseJson(s);
            j["error"] = HeldText(s);
            SendJson(out, j, 409);
            return;
        }
        case LeaseOpen::Busy: {
            json j = LeaseJson(s);
            j["error"] = "Properties currently busy. Please retry";
            SendJson(out, j, 409);
            return;
        }
    }
}

void Renew(const ApiCall& call, ApiResponse& out) {
    if (!RenewProperties(call.token)) {
        json j = LeaseJson(PropertiesState(call.token));
        j["error"] = "The properties are not open for this session";
        SendJson(out, j, 409);
        return;
    }
    SendJson(out, LeaseJson(PropertiesState(call.token)));
}

void Close(const ApiCall& call, ApiResponse& out) {
    CloseProperties(call.token);
    SendJson(out, LeaseJson(PropertiesState(call.token)));
}

void State(const ApiCall& call, ApiResponse& out) { SendJson(out, LeaseJson(PropertiesState(call.token))); }

void Pages(const ApiCall&, ApiResponse& out) {
    json pages = json::array();
    for (const PageInfo& p : SheetPages()) {
        pages.push_back({{"id", p.id}, {"title", p.title}, {"description", p.description},
                         {"settings", FindSettingsPage(p.id) != nullptr}});
    }
    SendJson(out, json{{"pages", pages}});
}

const PageInfo* PageOf(const ApiCall& call, ApiResponse& out) {
    const PageInfo* page = FindSettingsPage(call.target.segments[2]);
    if (!page) ApiError(out, 404, "No such settings page");
    return page;
}

void GetPage(const ApiCall& call, ApiResponse& out) {
    if (const PageInfo* page = PageOf(call, out)) SendJson(out, SettingsPageJson(*page, *GetSettings()));
}

void PutPage(const ApiCall& call, ApiResponse& out) {
    const PageInfo* page = PageOf(call, out);
    if (!page) return;
    const json body = json::parse(call.request.body, nullptr, false);
    WithProperties(call, out, [&] {
        ServerSettings changed = *GetSettings();
        const PageSave r = ApplySettingsPage(*page, body, changed);
        if (!r.ok) {
            ApiError(out, r.status, r.error);
            return;
        }
        if (!SaveSettings(changed)) {
            ApiError(out, 500, "The settings could not be saved; nothing was changed");
            return;
        }
        PublishSettings(std::make_shared<const ServerSettings>(changed));
        // The next run shown on the status page follows a new schedule at once.
        if (std::string(page->id) == "schedule") GetScheduler().Build(false);
        LogPrintf(2, "Settings page \"%s\" saved by %.100s (console)\n", page->title, call.session.user.c_str());
        json j = SettingsPageJson(*page, changed);
        j["saved"] = true;
        if (r.restart) j["restart"] = kRestartNotice;
        SendJson(out, j);
    });
}

}  // namespace

bool WithProperties(const ApiCall& call, ApiResponse& out, const std::function<void()>& change) {
    if (RunUnderProperties(call.token, change)) return true;
    const LeaseState s = PropertiesState(call.token);
    json j = LeaseJson(s);
    j["error"] = s.held ? HeldText(s) : "Open the properties first (POST /api/properties/open)";
    SendJson(out, j, 409);
    return false;
}

std::vector<ApiRoute> PropertiesRoutes() {
    std::vector<ApiRoute> routes = {
        {"GET", {"api", "properties"}, RouteAccess::Session, State},
        {"POST", {"api", "properties", "open"}, RouteAccess::Change, Open},
        {"POST", {"api", "properties", "renew"}, RouteAccess::Change, Renew},
        {"POST", {"api", "properties", "close"}, RouteAccess::Change, Close},
        {"GET", {"api", "settings"}, RouteAccess::Session, Pages},
        {"GET", {"api", "settings", "{}"}, RouteAccess::Session, GetPage},
        {"PUT", {"api", "settings", "{}"}, RouteAccess::Change, PutPage},
    };
    for (ApiRoute& r : UserRoutes()) routes.push_back(std::move(r));
    for (ApiRoute& r : ListRoutes()) routes.push_back(std::move(r));
    return routes;
}

}  // namespace qelta
