// A strict well-formedness check of XML text, for the converter's tests and fuzz
// target: UTF-8 of XML characters only, one root element, balanced tags, quoted
// attributes without "<" and without repeats, only the five named entities and
// character references, and every prefix (element or attribute) declared.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace xmlcheck {

// Only ASCII letters can start a name, so a tag or attribute name with other letters is refused.
// The colon counts as a name character so that a prefixed name is scanned in one piece and split
// later by prefixof.
inline bool namestart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
inline bool namechar(char c) { return namestart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Valid UTF-8 whose code points are all XML characters.
inline bool goodutf8(std::string_view s) {
    std::size_t k = 0;
    while (k < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        char32_t cp;
        std::size_t n;
        if (c < 0x80) cp = c, n = 1;
        else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
        else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
        else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
        else return false;
        // Refuses a sequence cut off by the end of the text, which also keeps the reads of s[k +
        // j] below in range.
        if (k + n > s.size()) return false;
        for (std::size_t j = 1; j < n; ++j) {
            unsigned char d = static_cast<unsigned char>(s[k + j]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then
            // 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Indexed by sequence length, the smallest code point that needs that many bytes. It
        // refuses overlong forms: C0 80 decodes to 0 with n = 2, below 0x80.
        static const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        bool xmlchar = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xFFFD && cp != 0xFFFE) || cp >= 0x10000;
        if (!xmlchar) return false;
        k += n;
    }
    return true;
}

// Character data or an attribute value: "&" only as a reference, never "<".
inline bool goodtext(std::string_view s) {
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (s[k] == '<') return false;
        if (s[k] != '&') continue;
        std::size_t end = s.find(';', k);
        if (end == std::string_view::npos) return false;
        // The text between "&" and ";": for "&lt;" k is 0 and end is 3, giving "lt".
        std::string_view ref = s.substr(k + 1, end - k - 1);
        bool named = ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos";
        bool numeric = ref.size() > 1 && ref[0] == '#' &&
                       ref.find_first_not_of("0123456789", 1) == std::string_view::npos;
        if (!named && !numeric) return false;
        // Lands on the semicolon; the loop's own increment then steps past it.
        k = end;
    }
    return true;
}

// Returns "a" for "a:b" and an empty view for a name without a colon. The view points into the
// argument's storage, so check copies it into a string before keeping it.
inline std::string_view prefixof(std::string_view name) {
    std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

/// The empty text when the document is well-formed; otherwise what is wrong.
inline std::string check(std::string_view doc) {
    if (!goodutf8(doc)) return "not UTF-8 of XML characters";
    std::size_t pos = 0;
    if (doc.substr(0, 5) == "<?xml") {
        pos = doc.find("?>");
        if (pos == std::string_view::npos) return "unclosed declaration";
        pos += 2;
    }
    std::vector<std::string> open;
    // The prefixes in scope, one set per open element above a bottom set holding the predeclared
    // "xml". It is pushed and popped together with open, so it stays one longer and back() is
    // valid even before the root.
    std::vector<std::set<std::string>> declared{{"xml"}};
    bool rootseen = false;
    while (pos < doc.size()) {
        std::size_t lt = doc.find('<', pos);
        std::string_view text = doc.substr(pos, (lt == std::string_view::npos ? doc.size() : lt) - pos);
        if (open.empty() && text.find_first_not_of(" \t\r\n") != std::string_view::npos) return "text outside the root";
        if (!goodtext(text)) return "bad character data";
        // No more tags; the trailing text has already passed the checks above.
        if (lt == std::string_view::npos) break;
        pos = lt + 1;
        bool closing = pos < doc.size() && doc[pos] == '/';
        if (closing) ++pos;
        std::size_t start = pos;
        // Comments, CDATA sections and doctypes are refused here too, because "!" cannot start a
        // name.
        if (pos >= doc.size() || !namestart(doc[pos])) return "bad tag name";
        while (pos < doc.size() && namechar(doc[pos])) ++pos;
        std::string name(doc.substr(start, pos - start));
        if (closing) {
            while (pos < doc.size() && doc[pos] == ' ') ++pos;
            if (pos >= doc.size() || doc[pos] != '>') return "bad end tag";
            if (open.empty() || open.back() != name) return "mismatched end tag </" + name + ">";
            open.pop_back();
            declared.pop_back();
            ++pos;
            continue;
        }
        if (open.empty() && rootseen) return "a second root element";
        std::set<std::string> attributes;
        // A copy of the parent's prefixes, so declarations on this tag reach its children but not
        // its siblings.
        std::set<std::string> scope = declared.back();
        // Prefixes are gathered and looked up only after the whole tag is read, since a
        // declaration may follow its use, as in <p:a xmlns:p="u">.
        std::vector<std::string> prefixes{std::string(prefixof(name))};
        bool empty = false;
        for (;;) {
            std::size_t blanks = pos;
            while (pos < doc.size() && (doc[pos] == ' ' || doc[pos] == '\n' || doc[pos] == '\t' || doc[pos] == '\r')) ++pos;
            if (pos >= doc.size()) return "unclosed tag";
            if (doc[pos] == '>') break;
            if (doc[pos] == '/') {
                if (pos + 1 >= doc.size() || doc[pos + 1] != '>') return "bad empty tag";
                empty = true;
                // Leaves pos on ">", as the plain ">" exit does, so one increment after the loop
                // serves both.
                ++pos;
                break;
            }
            // Refuses a="1"b="2", where no blank was skipped since the last value.
            if (blanks == pos) return "no blank before an attribute";
            std::size_t astart = pos;
            if (!namestart(doc[pos])) return "bad attribute name";
            while (pos < doc.size() && namechar(doc[pos])) ++pos;
            std::string attribute(doc.substr(astart, pos - astart));
            if (!attributes.insert(attribute).second) return "repeated attribute " + attribute;
            if (pos + 1 >= doc.size() || doc[pos] != '=' || (doc[pos + 1] != '"' && doc[pos + 1] != '\''))
                return "unquoted attribute " + attribute;
            // The value ends at the same kind of quote that opened it, so the other kind may
            // appear inside.
            char quote = doc[pos + 1];
            std::size_t end = doc.find(quote, pos + 2);
            if (end == std::string_view::npos) return "unclosed attribute value";
            if (!goodtext(doc.substr(pos + 2, end - pos - 2))) return "bad attribute value";
            pos = end + 1;
            // "xmlns:p" declares "p". A plain "xmlns" has no prefix and adds an empty entry, which
            // the lookup skips.
            if (attribute.substr(0, 6) == "xmlns:") scope.insert(attribute.substr(6));
            else prefixes.push_back(std::string(prefixof(attribute)));
        }
        for (const std::string& p : prefixes)
            if (!p.empty() && scope.count(p) == 0) return "undeclared prefix " + p;
        ++pos;
        rootseen = true;
        // An empty element has no end tag to pop it, so it is never pushed.
        if (!empty) {
            open.push_back(name);
            declared.push_back(scope);
        }
    }
    if (!open.empty()) return "unclosed element <" + open.back() + ">";
    if (!rootseen) return "no root element";
    return {};
}

}  // namespace xmlcheck
