// The lock files of open documents: their names and what they tell (inuse.h).
#include "inuse.h"

#include <string>
#include <vector>

namespace {

// The fields of a LibreOffice lock up to its ";"; empty when there is none.
std::vector<std::string> officefields(const std::string& text) {
    // Starts with one empty field so that back() is valid from the first character on.
    std::vector<std::string> fields(1);
    for (std::size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        if (c == '\\' && k + 1 < text.size()) {
            // An escaped separator stays in its field: "Doe\, Ann," gives the single field "Doe,
            // Ann".
            fields.back() += text[++k];
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == ';') {
            return fields;
        } else {
            fields.back() += c;
        }
    }
    // Without a closing ";" the lock may be cut short, so its fields are dropped and lockholder
    // returns "".
    return {};
}

// A field as it may be shown on a terminal line: control characters become "?".
std::string shown(const std::string& field) {
    std::string out;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative where char
    // is signed.
    for (char c : field) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

std::string holder(const std::string& user, const std::string& login, const std::string& host,
                   const std::string& since) {
    // User "Ann" with login "ann7" gives "Ann (ann7)"; equal names appear once.
    std::string who = !user.empty() && !login.empty() && user != login ? user + " (" + login + ")"
                      : !user.empty()                                  ? user
                                                                       : login;
    std::string out;
    if (!who.empty()) out += "by " + shown(who);
    if (!host.empty()) out += (out.empty() ? "on " : " on ") + shown(host);
    if (!since.empty()) out += (out.empty() ? "since " : " since ") + shown(since);
    return out;
}

}  // namespace

std::string lockholder(const std::string& text, bool excel) {
    if (excel) {
        if (text.empty()) return "";
        std::size_t n = static_cast<unsigned char>(text[0]);
        // The length byte counts only the name, so "\x03Ann" needs four bytes.
        if (n == 0 || n > 54 || text.size() < n + 1) return "";
        std::string name = text.substr(1, n);
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20) return "";
        return holder(name, "", "", "");
    }
    std::vector<std::string> f = officefields(text);
    // Guards f[0] to f[3]; the fifth field, the profile's URL, is not needed.
    if (f.size() < 4) return "";
    return holder(f[0], f[1], f[2], f[3]);
}

LockNames locknames(const std::string& workbook) {
    std::size_t slash = workbook.rfind('/');
    // Keeps the slash: "out/a.ods" gives "out/.~lock.a.ods#" and "out/~$a.ods".
    std::string dir = slash == std::string::npos ? "" : workbook.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? workbook : workbook.substr(slash + 1);
    return {dir + ".~lock." + base + "#", dir + "~$" + base};
}
