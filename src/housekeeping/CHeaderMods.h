// CHeaderMods - the header modifications of one mailing list, and the
// rewriting of a post's lines for the list.
//
// A modification is a field name and a value: an empty value removes the
// field from every post, any other value replaces it by a new line written
// at the end of the header, with %O (originator), %L (list address), %M
// (owner address) and %% expanded. The object also carries the state of
// one post being rewritten (still in the header, the field being read), so
// a distribution works on its own copy, never on the shared list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qelta {

class CUserList;

class CHeaderMods {
public:
    struct Mod {
        std::string field;
        std::string value;
    };

    // "Field: Data": both parts trimmed; a line without ":" is a name
    // with an empty value.
    static Mod ParseEntry(std::string_view line);
    void Add(std::string_view line) { mods_.push_back(ParseEntry(line)); }
    void Add(Mod mod) { mods_.push_back(std::move(mod)); }
    // Removes every modification of the field (case ignored); false if none.
    bool Remove(std::string_view field);
    void Clear() { mods_.clear(); }
    bool Empty() const { return mods_.empty(); }
    const std::vector<Mod>& Mods() const { return mods_; }

    // Back to the header state, before the first line of a post.
    void Reset();
    // One line of the post (without its line end); what is to be written,
    // each line ended CR LF, is appended to out.
    void ProcessLine(std::string_view line, std::string& out, std::string_view originator,
                     std::string_view passwordMarker);
    // A value with its % codes replaced.
    std::string Expand(std::string_view value, std::string_view originator) const;

    // The list that owns the modifications (set by the list itself).
    const CUserList* m_pUserList = nullptr;

private:
    bool Modified(std::string_view field) const;
    void EndHeader(std::string& out, std::string_view originator);

    std::vector<Mod> mods_;
    bool inHeader_ = true;
    std::string field_;
    std::string host_;
};

}  // namespace qelta
