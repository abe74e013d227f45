// Prompts, answers, menus, the banner and the stop with a message.
//
// Keys come from the direct console input (06h, asked with 255) only to empty the
// keyboard before a question; a key is waited for with 07h, so a waiting program
// sleeps. A 0 from 07h (the first code of an extended key) is dropped and 07h is
// asked again: the key's scan code is then taken as an ordinary character.
#include "console/dialog.h"

#include <vector>

#include "console/console.h"
#include "console/osdoor.h"
#include "console/strutil.h"
#include "dos/dos.h"
#include "files/decimalreal.h"

namespace {

/// The held key and the read-ahead key: a character code 1 to 255, or 0 when empty.
Int heldkey = 0;
Int aheadkey = 0;

/// The current menu: its item texts, numbered from 1.
std::vector<Text> menuitems;

const Text UserStop = "Exiting program at user request.";
const Text DefaultPrompt = "Please select desired function, or 0 to quit: ";

/// TRUE once the program's end was asked for (only seen when a test replaced it).
bool ended() { return dos::conended() != 0; }

/// Writes the prompt and one blank by the direct console output, outside the
/// column count. Returns 0.
Int rawprompt(const Text& prompt) {
    for (char c : prompt) conbyte(static_cast<unsigned char>(c));
    conbyte(' ');
    return 0;
}

/// Reads one typed line (0Ah) and writes CR LF after it (02h); the line.
Text typedline() {
    Text line;
    DosArg arg;
    arg.out = &line;
    syscall(0x0A, arg);
    if (ended()) return Text();
    syscall(0x02, DosArg(Int{13}));
    syscall(0x02, DosArg(Int{10}));
    return line;
}

/// Takes the one item of a typed number line apart: TRUE and the item when the
/// line holds exactly one item, FALSE when it is refused (empty, an open quote,
/// more than one item).
bool numberitem(const Text& line, Text& item) {
    if (line.empty()) return false;
    std::size_t i = 0;
    std::size_t items = 0;
    for (;;) {
        Text current;
        while (i < line.size() && line[i] == ' ') ++i;
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size()) return false;  // the line ends inside the quotes
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        current += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                current += line[i++];
            }
            while (i < line.size() && line[i] != ',') ++i;
        } else {
            while (i < line.size() && line[i] != ',') current += line[i++];
        }
        ++items;
        item = current;
        if (i >= line.size()) break;
        ++i;  // the comma: another item follows
    }
    return items == 1;
}

/// The value of a text of digits only, capped far above any menu's size; -1 when
/// the text holds anything else.
long digitsvalue(const Text& text) {
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        if (value < 100000) value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

Int keyready() {
    if (aheadkey == 0) aheadkey = syscallbyte(0x06, DosArg(Int{255}));
    Int ready = truth(heldkey != 0 || aheadkey != 0);
    if (aheadkey != 0 && heldkey == 0) {
        heldkey = aheadkey;
        aheadkey = 0;
    }
    return ready;
}

Text readkey() {
    // A key the keyboard reader already took ahead comes first, as keyready would
    // hand it over; only an empty reader waits.
    if (heldkey == 0 && aheadkey != 0) {
        heldkey = aheadkey;
        aheadkey = 0;
    }
    while (heldkey == 0) {
        heldkey = syscallbyte(0x07, DosArg(0));
        if (ended() && heldkey == 0) heldkey = 3;
    }
    Text key(1, static_cast<char>(heldkey));
    heldkey = 0;
    return key;
}

Int flushkeys() {
    while (keyready()) readkey();
    return 0;
}

Text answerkey() {
    flushkeys();
    Text k = readkey();
    if (ended()) return k;
    if (k[0] == 27 || k[0] == 3) stopwith(UserStop, STATUS_USER);
    return k;
}

Int stopwith(const Text& message, Int status) {
    newline();
    showtext(message);
    syscall(0x4C, DosArg(status));
    return status;
}

Int askyesno(Text prompt) {
    if (prompt.empty() || prompt.back() != ' ') prompt += ' ';
    showtext(prompt);
    Text answer;
    while (answer != "Y" && answer != "N") {
        answer = uppercase(answerkey());
        if (ended()) return FALSE;
        if (answer == ",") answer = "Y";
        if (answer == ".") answer = "N";
    }
    Int yes = truth(answer == "Y");
    showline(yes ? "Yes" : "No");
    return yes;
}

Text askline(const Text& prompt) {
    rawprompt(prompt);
    return typedline();
}

Int asknumber(const Text& prompt) {
    rawprompt(prompt);
    for (;;) {
        Text line = typedline();
        if (ended()) return 0;
        Text item;
        if (numberitem(line, item)) return DecimalReal::parseInt(item);
        DosArg refusal(Text("improper input - reenter\r\n"));
        syscall(0x09, refusal);
    }
}

Int UMSTART(Int n) {
    menuitems.assign(n > 0 ? static_cast<std::size_t>(n) : 0, Text());
    return n;
}

Int UMITEM(Int number, const Text& text) {
    Int count = static_cast<Int>(menuitems.size());
    if (!between(number, 1, count)) {
        return stopwith("UMITEM: Menu item " + inttext(number) + ",  out of range.", STATUS_FAIL);
    }
    menuitems[static_cast<std::size_t>(number - 1)] = text;
    return number;
}

Int UMSELECT(const Text& prompt) {
    Int n = static_cast<Int>(menuitems.size());
    for (Int i = 1; i <= n; ++i) showline(inttext(i) + ")   " + menuitems[static_cast<std::size_t>(i - 1)]);
    newline();
    Text ask = trimset(prompt, " ").empty() ? DefaultPrompt : prompt;
    long value = 0;
    if (n < 10) {
        showtext(ask);
        Text k;
        for (;;) {
            k = answerkey();
            if (ended()) return 0;
            if (k[0] >= '0' && k[0] <= '9' && k[0] - '0' <= n) break;
        }
        showtext(k);
        value = k[0] - '0';
    } else {
        for (;;) {
            showtext(ask);
            Text line = askline("");
            if (ended()) return 0;
            value = digitsvalue(line);
            if (value >= 0 && value <= n) break;
        }
    }
    newline();
    newline();
    return static_cast<Int>(value);
}

Int centretext(const Text& text) {
    tabto(static_cast<Int>((50 - static_cast<long>(text.size())) / 2));
    showtext(text);
    return 0;
}

Int banner(const Text& maker, const Text& title, const Text& year, const Text& version) {
    const Text stars(50, '*');
    resetdisks("");
    newline();
    showline(stars);
    centretext(maker);
    newline();
    centretext("Copyright (C) " + year + ", all rights reserved.");
    newline();
    centretext(title);
    tabto(static_cast<Int>(47 - static_cast<long>(version.size())));
    showline("Ver " + version);
    showline(stars);
    newline();
    return 0;
}
