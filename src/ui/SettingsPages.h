// SettingsPages - the pages of the properties sheet that edit settings, as
// one table of every setting with its page, label, type and range.
//
// One generic path serves every page: a page's JSON lists its controls
// (from the table) and their values; a save checks every value first and
// changes nothing when one is wrong, with a message naming the control and
// its range, and is refused when the page changed since it was read (by
// another administrator through the administration server, say).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Settings.h"

namespace qelta {

enum class SettingKind { Number, Flag, Port, Text, Password, List, Choice, Days };

// Which record a setting lives in.
enum class SettingRecord { Server, Connection, MailServer };

struct PageInfo {
    const char* id;           // path segment: "inmail", "localservers", ...
    const char* title;        // tab title
    const char* description;  // the text shown on the page
};

// Every page of the sheet in tab order (Users, Mappings and Lists included:
// they have their own API).
const std::vector<PageInfo>& SheetPages();
const PageInfo* FindSettingsPage(const std::string& id);

inline constexpr char kRestartNotice[] = "QELTA Server must be restarted\nfor these changes to take effect";
inline constexpr char kReloadNotice[] =
    "These settings were changed by another administrator since the page was loaded; reload the page "
    "and make your changes again";

// A short stamp of a JSON value: equal stamps, equal values.
std::string JsonStamp(const nlohmann::json& j);

// The page's controls, values and version stamp.
nlohmann::json SettingsPageJson(const PageInfo& page, const ServerSettings& s);

struct PageSave {
    bool ok = false;
    int status = 200;          // 400 bad value, 409 changed meanwhile
    std::string error;
    bool restart = false;      // a value read only at start changed
};

// Applies body ({"version", "values", "records"}) to s; s is left as it was
// unless every value passes.
PageSave ApplySettingsPage(const PageInfo& page, const nlohmann::json& body, ServerSettings& s);

}  // namespace qelta
