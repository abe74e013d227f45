// A workbook that a spreadsheet program has open: the lock files such programs
// keep beside an open document, and what they tell of who holds it.
//
// LibreOffice's ".~lock.NAME#" is one line of five fields, each ended by ","
// but the last, ended by ";" (no line end follows): the office's own user name
// (often empty), the login, the host, the time it was opened ("DD.MM.YYYY
// HH:MM"), the URL of the user's profile. A "\" in a field takes the next
// character as it stands (",", ";" and "\" are written so).
// Excel's "~$NAME" begins with a byte giving the length of its user's name,
// followed by that name in the Windows code page; the rest is padding and the
// same name in UTF-16.
#pragma once

#include <string>

/// Who holds the workbook, as the lock's text tells it: "by USER on HOST since
/// TIME" with the parts it gives (USER the office's user name with the login in
/// parentheses, or the login alone); "" when the text tells nothing (a lock
/// damaged, empty or of a form not known). `excel` for an Excel "~$" file,
/// else LibreOffice's form.
std::string lockholder(const std::string& text, bool excel);

/// The lock files a spreadsheet program keeps beside an open document of host
/// path `workbook`, in the same directory: LibreOffice's first, then Excel's.
struct LockNames {
    std::string office;  // .~lock.NAME#
    std::string excel;   // ~$NAME
};
/// Both names for `workbook` (a path with "/" between its parts).
LockNames locknames(const std::string& workbook);
