// CHeaderMods - see CHeaderMods.h.
#include "housekeeping/CHeaderMods.h"

#include "core/Log.h"
#include "core/Settings.h"
#include "housekeeping/CUserList.h"
#include "housekeeping/ListTexts.h"
#include "housekeeping/TextHelpers.h"

namespace qelta {

namespace lt = list_text;

namespace {

constexpr std::string_view kListFields[] = {"List-Id", "List-Post", "List-Unsubscribe"};

void AppendLine(std::string& out, std::string_view line, size_t max) {
    out.append(line.substr(0, max));
    out.append("\r\n");
}

// A post may be unsubscribed from by mail unless the ListServer would
// refuse the list.
bool MayUnsubscribe(const CUserList& list) {
    return (list.Flags & kListConfidential) == 0 ||
           (list.Flags & (kListSubscribe | kListTellModerator)) != 0;
}

}  // namespace

CHeaderMods::Mod CHeaderMods::ParseEntry(std::string_view line) {
    Mod mod;
    const size_t colon = line.find(':');
    mod.field.assign(hk::Trim(line.substr(0, colon)));
    if (colon != std::string_view::npos) mod.value.assign(hk::Trim(line.substr(colon + 1)));
    return mod;
}

bool CHeaderMods::Remove(std::string_view field) {
    const size_t before = mods_.size();
    std::erase_if(mods_, [&](const Mod& m) { return hk::SameText(m.field, field); });
    return mods_.size() != before;
}

void CHeaderMods::Reset() {
    inHeader_ = true;
    field_.clear();
    host_ = hk::ServerHostName();
}

bool CHeaderMods::Modified(std::string_view field) const {
    for (const Mod& m : mods_)
        if (hk::SameText(m.field, field)) return true;
    if (m_pUserList && (m_pUserList->Flags & kListHeaders))
        for (std::string_view f : kListFields)
            if (hk::SameText(f, field)) return true;
    return false;
}

std::string CHeaderMods::Expand(std::string_view value, std::string_view originator) const {
    const std::string host = host_.empty() ? hk::ServerHostName() : host_;
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%' || i + 1 >= value.size()) {
            out.push_back(value[i]);
            continue;
        }
        const char code = value[++i];
        switch (code) {
            case 'L':
            case 'l': {
                const std::string name = m_pUserList ? m_pUserList->MainName() : std::string();
                out += name.find('@') == std::string::npos ? name + "@" + host : name;
                break;
            }
            case 'M':
            case 'm':
                out += (m_pUserList ? m_pUserList->OwnerName() : std::string()) + "@" + host;
                break;
            case 'O':
            case 'o':
                out.append(originator);
                if (originator.find('@') == std::string_view::npos) out += "@" + host;
                break;
            default:
                out.push_back(code);
        }
    }
    return out;
}

void CHeaderMods::EndHeader(std::string& out, std::string_view originator) {
    for (const Mod& m : mods_) {
        if (m.value.empty()) continue;
        // A value is one header line, whatever the stored text holds.
        AppendLine(out, hk::OneLine(m.field + ": " + Expand(m.value, originator)),
                   lt::kHeaderLineMax);
    }
    if (m_pUserList->Flags & kListHeaders) {
        const std::string name = hk::OneLine(m_pUserList->MainName());
        out += hk::Format(lt::kListIdHeader, name.c_str(), host_.c_str());
        out += hk::Format(lt::kListPostHeader, name.c_str(), host_.c_str());
        const std::string server = hk::OneLine(GetSettings()->ListServerName);
        if (!server.empty() && MayUnsubscribe(*m_pUserList))
            out += hk::Format(lt::kListUnsubscribeHeader, server.c_str(), host_.c_str(),
                              name.c_str());
    }
    out += "\r\n";
    inHeader_ = false;
}

void CHeaderMods::ProcessLine(std::string_view line, std::string& out,
                              std::string_view originator, std::string_view passwordMarker) {
    if (!m_pUserList) {
        LogPrintf(-1, "%s", lt::kNullList);
        return;
    }
    // The post's own lines are passed on whole, as the router copies
    // every message: a cut line would change the post.
    if (!inHeader_) {
        AppendLine(out, line, std::string_view::npos);
        return;
    }
    if (line.empty()) {
        EndHeader(out, originator);
        return;
    }
    if (line[0] != ' ' && line[0] != '\t') {
        const size_t colon = line.find(':');
        field_.assign(colon == std::string_view::npos ? std::string_view() : line.substr(0, colon));
    }
    if (!field_.empty() && Modified(field_)) return;
    if (!passwordMarker.empty() && hk::SameText(field_, "Subject")) {
        const size_t at = hk::FindText(line, passwordMarker);
        if (at != std::string_view::npos) {
            std::string cut(line.substr(0, at));
            cut.append(line.substr(at + passwordMarker.size()));
            AppendLine(out, cut, std::string_view::npos);
            return;
        }
    }
    AppendLine(out, line, std::string_view::npos);
}

}  // namespace qelta
