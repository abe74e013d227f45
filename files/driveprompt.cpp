// Drive and directory prompts: the hard-disk question, the disk-insert prompt,
// and the questions for a drive or a drive/directory that ask until it exists.
#include "files/driveprompt.h"

#include "console/console.h"
#include "console/dialog.h"
#include "console/osdoor.h"
#include "console/strutil.h"
#include "dos/dos.h"
#include "files/filespec.h"

namespace {

/// TRUE once the program's end has been asked for and a test's replacement of the
/// end returned: the questions then return at once.
Int ended() { return truth(dos::conended() != 0); }

}  // namespace

// Set by askharddisk and read by insertdisk, which asks for no disk while it is TRUE; until the
// question is answered the disk prompts appear.
Int harddisk = FALSE;
Text sourceloc;
Text destloc;

Int askharddisk() {
    harddisk = askyesno("Are all the files on hard disk(s)?  (Y or N) ");
    newline();
    return harddisk;
}

Int insertdisk(const Text& what, const Text& drivespec) {
    if (harddisk) return 0;
    Text drive = drivepart(drivespec);
    // A spec without a usable drive means the current one.
    if (!isdrive(drive)) drive = curdrive();
    showline("Insert disk " + what + " in drive " + drive);
    showtext("Press return when ready: ");
    while (answerkey() != "\r") {
        // Without this the wait for the return key might not end once the program's end was asked
        // for.
        if (ended()) return 0;
    }
    newline();
    newline();
    resetdisks(drive);
    return 0;
}

Int driveexists(const Text& drive) {
    // The test really selects the drive, so the current one is noted first and selected again
    // whatever the result.
    Text remembered = curdrive();
    Int result = selectdrive(drive);
    selectdrive(remembered);
    return result;
}

Int checkdrive(const Text& drive) {
    if (driveexists(drive)) return TRUE;
    ringbell();
    showline("That Drive doesn't exist.");
    newline();
    return FALSE;
}

Int direxists(const Text& spec) {
    Text drive = drivepart(spec);
    // Comes first so that currentdir and changedir are used only on a drive that exists.
    if (!driveexists(drive)) return FALSE;
    // The directory of the spec's own drive, which may not be the current drive; that is the one
    // changedir alters.
    Text remembered = currentdir(drive);
    Int result = changedir(spec);
    changedir(remembered);
    return result;
}

Int checkdir(const Text& spec) {
    if (direxists(spec)) return TRUE;
    ringbell();
    showline("That Drive/Directory doesn't exist.");
    newline();
    return FALSE;
}

Text askdrive(const Text& what) {
    Text answer;
    for (;;) {
        showtext("Enter the drive " + what + ": ");
        do {
            Text key = uppercase(answerkey());
            if (ended()) return Text();
            // Return alone picks the current drive.
            if (key == "\r") key = curdrive().substr(0, 1);
            answer = key + ":";
        } while (!isdrive(answer));
        showline(answer);
        insertdisk(what, answer);
        if (ended()) return Text();
        // A missing drive starts over from the question, including the disk prompt.
        if (checkdrive(answer)) break;
    }
    newline();
    return answer;
}

Text askdir(const Text& what) {
    if (!hasdirs()) return askdrive(what);
    Text answer;
    for (;;) {
        showline("Enter the Drive/Directory " + what + ": ");
        flushkeys();
        answer = normspec(askline("?"));
        // Empty text tells the caller that the program is ending; a completed answer has a drive
        // in it.
        if (ended()) return Text();
        if (answer.empty()) {
            answer = currentdir(curdrive());
            showline(answer);
        }
        // Adds the current drive so that the disk prompt, the check and the caller get a full
        // location.
        if (!hasdrive(answer)) answer = joindrive(answer, curdrive());
        showline("(Drive/Directory is: " + answer + ")");
        insertdisk(what, answer);
        if (ended()) return Text();
        if (checkdir(answer)) break;
    }
    newline();
    return answer;
}

Text asklocation(const Text& what) { return hasdirs() ? askdir(what) : askdrive(what); }

Int asksource(const Text& what) {
    sourceloc = asklocation(what);
    return 0;
}

Int askdest(const Text& what) {
    destloc = asklocation(what);
    return 0;
}
