// Console output with a column count: every text shown goes through here, one
// character per call of the direct console output.
#include "console/console.h"

#include "console/osdoor.h"
#include "console/strutil.h"

Int colcount = 0;

Int conbyte(unsigned char c) {
    syscall(c == 0xFF ? 0x02 : 0x06, DosArg(static_cast<Int>(c)));
    return c;
}

Int showtext(const Text& text) {
    for (char c : text) conbyte(static_cast<unsigned char>(c));
    colcount = static_cast<Int>(colcount + static_cast<long>(text.size()));
    return static_cast<Int>(text.size());
}

Int newline() {
    showtext("\r\n");
    colcount = 0;
    return 0;
}

Int showline(const Text& text) {
    showtext(text);
    return newline();
}

Int curcol() { return static_cast<Int>(colcount + 1); }

Int tabto(Int n) {
    if (n < curcol()) newline();
    showtext(spaces(static_cast<Int>(n - curcol())));
    return n;
}

Int ringbell() {
    conbyte(7);
    return 0;
}
