// The converter's mark: found in an existing workbook with expat (workbookmark.h).
#include "workbookmark.h"

#ifndef GLQV_EXPAT
// Sorts an existing file's bytes into foreign, marked or unreadable. workbookmark() rules files
// out by their opening bytes, then gets the XML to search: the bytes themselves for a flat
// document, or one part taken from the zip package. lookin() runs expat over that XML in a single
// call. The handlers share one Look through expat's user data: opened() and closed() recognise the
// name and compare its value, and characters() gathers the text in between. Built without expat,
// the answer is MARKBROKEN whatever the bytes are.
#define GLQV_EXPAT 0  // built without expat
#endif

#if GLQV_EXPAT
#include <expat.h>
#endif

#include <cstring>
#include <string>

#include "packcheck.h"

#if GLQV_EXPAT
namespace {

// The part of a name after its namespace prefix.
const char* local(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// State of a single search, living as long as the one parse in lookin(). The parser is kept here
// so that doctype() can stop it.
struct Look {
    XML_Parser parser = nullptr;
    bool found = false;
    bool doctype = false;
    bool inname = false;  // inside <definedName name="GLQV_CONVERT">
    std::string text;     // its value
};

void XMLCALL opened(void* data, const char* name, const char** attrs) {
    Look& look = *static_cast<Look*>(data);
    const char* element = local(name);
    bool defined = std::strcmp(element, "definedName") == 0;
    bool named = std::strcmp(element, "named-expression") == 0 || std::strcmp(element, "named-range") == 0;
    if (!defined && !named) return;
    const char* value = nullptr;
    bool mine = false;
    // expat passes names and values in turn, ended by a null pointer. The whole list is read
    // before deciding, since the expression may stand before the name.
    for (int k = 0; attrs[k]; k += 2) {
        if (std::strcmp(local(attrs[k]), "name") == 0 && std::strcmp(attrs[k + 1], MARKNAME) == 0) mine = true;
        if (std::strcmp(local(attrs[k]), "expression") == 0) value = attrs[k + 1];
    }
    if (!mine) return;
    if (defined) {
        // A definedName has its value as character data, which arrives after this call, so the
        // comparison waits for closed().
        look.inname = true;
        look.text.clear();
    } else if (value) {
        // "of:=\"glqv-convert 1\"" as LibreOffice writes it, or without its "of:".
        std::string expression = value;
        if (expression.compare(0, 3, "of:") == 0) expression.erase(0, 3);
        if (expression.compare(0, 1, "=") == 0) expression.erase(0, 1);
        if (expression == std::string("\"") + MARKVALUE + "\"") look.found = true;
    }
}

void XMLCALL closed(void* data, const char*) {
    Look& look = *static_cast<Look*>(data);
    if (!look.inname) return;
    look.inname = false;
    std::string value = look.text;
    if (value.compare(0, 1, "=") == 0) value.erase(0, 1);
    if (value == std::string("\"") + MARKVALUE + "\"") look.found = true;
}

void XMLCALL characters(void* data, const char* text, int length) {
    Look& look = *static_cast<Look*>(data);
    // expat may deliver one value in several pieces. The size is tested before each piece, so a
    // long value stops growing soon after 1024 bytes.
    if (look.inname && look.text.size() < 1024) look.text.append(text, static_cast<std::size_t>(length));
}

void XMLCALL doctype(void* data, const char*, const char*, const char*, int) {
    Look& look = *static_cast<Look*>(data);
    look.doctype = true;
    // XML_FALSE makes the stop final: XML_Parse then returns an error, which is why lookin() tests
    // doctype before the status.
    XML_StopParser(look.parser, XML_FALSE);
}

// 1 when the part holds the mark, 0 when not, -1 with what is wrong.
int lookin(const std::string& part, const std::string& name, std::string& why) {
    Look look;
    // Created without namespace processing, so names arrive with their prefixes and local() has to
    // cut them.
    look.parser = XML_ParserCreate(nullptr);
    if (look.parser == nullptr) {
        why = "no memory to read " + name;
        return -1;
    }
    XML_SetUserData(look.parser, &look);
    XML_SetElementHandler(look.parser, opened, closed);
    XML_SetCharacterDataHandler(look.parser, characters);
    XML_SetStartDoctypeDeclHandler(look.parser, doctype);
    XML_SetParamEntityParsing(look.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_Status status = XML_Parse(look.parser, part.data(), static_cast<int>(part.size()), XML_TRUE);
    // Only provisional: a mark found before a later syntax error still ends as -1.
    int result = look.found ? 1 : 0;
    if (look.doctype) {
        why = name + " holds a document type declaration, which a workbook never has";
        result = -1;
    } else if (status != XML_STATUS_OK) {
        why = name + " is not well-formed XML (line " + std::to_string(XML_GetCurrentLineNumber(look.parser)) + ": " +
              XML_ErrorString(XML_GetErrorCode(look.parser)) + ")";
        result = -1;
    }
    XML_ParserFree(look.parser);
    return result;
}

}  // namespace

#endif

int workbookmark(const std::string& bytes, bool flat, std::string& why) {
#if !GLQV_EXPAT
    (void)bytes;
    (void)flat;
    why = "this glqv-convert was built without expat (Debian's libexpat1-dev), which reads it";
    return MARKBROKEN;
#else
    if (bytes.size() >= 8 && bytes.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) {
        why = "it is an encrypted workbook (or one in the old binary format), which the converter cannot read";
        return MARKBROKEN;
    }
    if (flat) {
        if (bytes.size() > PARTMAX) {
            why = "it is larger than " + std::to_string(PARTMAX >> 20) + " MiB";
            return MARKBROKEN;
        }
        // Tested before parsing, so malformed XML counts as broken only in an office document.
        if (bytes.find("<office:document") == std::string::npos) return MARKFOREIGN;
        if (bytes.find("encryption-data") != std::string::npos) {
            why = "it is an encrypted document";
            return MARKBROKEN;
        }
        int found = lookin(bytes, "the document", why);
        return found < 0 ? MARKBROKEN : found ? MARKMINE : MARKFOREIGN;
    }
    if (bytes.size() < 4 || bytes.compare(0, 4, "PK\x03\x04", 4) != 0) return MARKFOREIGN;
    std::string part;
    int manifest = packagepart(bytes, "META-INF/manifest.xml", PARTMAX, part, why);
    if (manifest < 0) return MARKBROKEN;
    // An encrypted .ods is still a zip package, so this has to come before its content is parsed.
    if (manifest > 0 && part.find("encryption-data") != std::string::npos) {
        why = "it is an encrypted document";
        return MARKBROKEN;
    }
    // The first part present decides; the second name is tried only when the package lacks the
    // first.
    for (const char* name : {"xl/workbook.xml", "content.xml"}) {
        int got = packagepart(bytes, name, PARTMAX, part, why);
        if (got < 0) return MARKBROKEN;
        if (got == 0) continue;
        int found = lookin(part, name, why);
        return found < 0 ? MARKBROKEN : found ? MARKMINE : MARKFOREIGN;
    }
    return MARKFOREIGN;
#endif
}
