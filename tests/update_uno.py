"""A user's hands and eyes on a workbook in LibreOffice, through its scripting
bridge (python3-uno), for the update tests: run(uno, desktop, hidden, request)
inside the LibreOffice that test_convert_values' OFFICE_OPEN starts.

The request is a list of jobs, each {"path", "edits": [...], "save": "xlsx" | "ods" |
"fods" | null, "read": {...} | null}, done in order, each on the workbook loaded afresh.
Edits are [what, ...] on the first sheet unless they name one:
  ["text", REF, TEXT]  ["value", REF, NUMBER]  ["formula", REF, "=..."]   typed into a cell
  ["width", LETTERS, WIDTH]                          a column's width (1/100 mm)
  ["colour", RANGE, RGB]                             a background colour (an integer)
  ["sheet", NAME, REF, TEXT]                         a new sheet at the end, with a cell typed
  ["insert_rows", ROW, COUNT]  ["delete_rows", ROW, COUNT]  (rows from 1)
  ["insert_columns", LETTERS, COUNT]
  ["move", RANGE, REF]                               cut RANGE and paste it at REF
Save "xlsx", "ods" or "fods" stores the workbook over itself in that format as LibreOffice
writes it. Read {"recalc": bool, "sheets": {name or index: [refs]}, "widths": [letters]}
answers, after the edits (and a full recalculation where asked), with {"sheets": names,
"names": [names of ranges], "cells": {sheet: {ref: [formula, value, text, error, colour]}} (nulls for a sheet
that is not there),
"widths": {letters: width}}."""
import os
import sys

FILTERS = {"xlsx": "Calc MS Excel 2007 XML", "ods": "calc8", "fods": "OpenDocument Spreadsheet Flat XML"}


def prop(name, value):
    from com.sun.star.beans import PropertyValue
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def sheet_of(doc, which):
    sheets = doc.Sheets
    return sheets.getByIndex(which) if isinstance(which, int) else sheets.getByName(which)


def column_index(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n - 1


def edit(doc, step):
    what, args = step[0], step[1:]
    sheet = sheet_of(doc, 0)
    if what == "text":
        sheet.getCellRangeByName(args[0]).setString(args[1])
    elif what == "value":
        sheet.getCellRangeByName(args[0]).setValue(args[1])
    elif what == "formula":
        sheet.getCellRangeByName(args[0]).setFormula(args[1])
    elif what == "width":
        sheet.Columns.getByIndex(column_index(args[0])).Width = args[1]
    elif what == "colour":
        sheet.getCellRangeByName(args[0]).CellBackColor = args[1]
    elif what == "sheet":
        doc.Sheets.insertNewByName(args[0], doc.Sheets.Count)
        doc.Sheets.getByName(args[0]).getCellRangeByName(args[1]).setString(args[2])
    elif what == "insert_rows":
        sheet.Rows.insertByIndex(args[0] - 1, args[1])
    elif what == "delete_rows":
        sheet.Rows.removeByIndex(args[0] - 1, args[1])
    elif what == "insert_columns":
        sheet.Columns.insertByIndex(column_index(args[0]), args[1])
    elif what == "move":
        source = sheet.getCellRangeByName(args[0]).RangeAddress
        sheet.moveRange(sheet.getCellRangeByName(args[1]).CellAddress, source)
    else:
        raise SystemExit("unknown edit %r" % (step,))


def read(doc, request):
    if request.get("recalc"):
        doc.calculateAll()
    out = {"sheets": list(doc.Sheets.ElementNames), "names": list(doc.NamedRanges.ElementNames), "cells": {},
           "widths": {}}
    for which, refs in request.get("sheets", {}).items():
        cells = out["cells"][which] = {}
        if not which.isdigit() and not doc.Sheets.hasByName(which):
            cells.update((ref, [None] * 5) for ref in refs)  # the sheet is gone
            continue
        sheet = sheet_of(doc, int(which) if which.isdigit() else which)
        for ref in refs:
            cell = sheet.getCellRangeByName(ref)
            cells[ref] = [cell.getFormula(), repr(cell.getValue()), cell.getString(), cell.getError(),
                          cell.CellBackColor]
    sheet = sheet_of(doc, 0)
    for letters in request.get("widths", []):
        out["widths"][letters] = sheet.Columns.getByIndex(column_index(letters)).Width
    return out


def run(uno, desktop, hidden, jobs):
    answers = []
    for job in jobs:
        url = uno.systemPathToFileUrl(os.path.abspath(job["path"]))
        doc = desktop.loadComponentFromURL(url, "_blank", 0, (hidden,))
        try:
            for step in job.get("edits", []):
                edit(doc, step)
            if job.get("save"):
                doc.storeAsURL(url, (prop("FilterName", FILTERS[job["save"]]),))
            answers.append(read(doc, job["read"]) if job.get("read") is not None else None)
        finally:
            doc.close(True)
    return answers


if __name__ == "__main__":
    sys.exit("run through the script that starts LibreOffice (tests/test_convert_update.py)")
