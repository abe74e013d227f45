"""A user's hands and eyes on an .xlsx through openpyxl, for the update tests.

  python3 update_openpyxl.py edit BOOK.xlsx EDITS.json   applies the edits, saves in place
  python3 update_openpyxl.py read BOOK.xlsx              prints what a user would check, as JSON

Edits are a list of [what, ...]:
  ["set", SHEET, REF, VALUE]     a constant or, starting with "=", a formula; null empties it
  ["sheet", NAME]                a new sheet at the end
  ["fill", SHEET, REF, RGB]      a solid background colour ("FFFF00")
  ["bold", SHEET, REF]           the cell's font bold
  ["comment", SHEET, REF, TEXT]  a comment by "clerk"
  ["name", NAME, REFERS]         a workbook-wide defined name ("'BUDGET'!$E$8:$E$11")
  ["width", SHEET, LETTERS, W]   a column's width
  ["chart", SHEET, ANCHOR, REFS] a bar chart of the range REFS ("'BUDGET'!E8:E11") at ANCHOR
SHEET is a sheet's name or its index from 0.
Read gives {"sheets", "names": {name: text}, "sheet": [per sheet: {"cells": {ref: [written,
value, kind, format]}, "fills": {ref: rgb}, "bold": [refs], "comments": {ref: text}, "widths": {letters:
width}, "charts": n}]}: written is the cell's content (a formula's text with its "="), value its
stored value (null where none is stored), both as text; kind openpyxl's type letter
("n" number, "s" text, "f" formula, "e" error); format its number format code."""
import json
import sys

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.styles import Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName


def sheet_of(book, which):
    return book.worksheets[which] if isinstance(which, int) else book[which]


def edit(path, edits):
    book = openpyxl.load_workbook(path)
    for step in edits:
        what, args = step[0], step[1:]
        if what == "set":
            sheet_of(book, args[0])[args[1]] = args[2]
        elif what == "sheet":
            book.create_sheet(args[0])
        elif what == "fill":
            sheet_of(book, args[0])[args[1]].fill = PatternFill("solid", fgColor=args[2])
        elif what == "bold":
            cell = sheet_of(book, args[0])[args[1]]
            cell.font = Font(name=cell.font.name, size=cell.font.size, bold=True)
        elif what == "comment":
            sheet_of(book, args[0])[args[1]].comment = Comment(args[2], "clerk")
        elif what == "name":
            book.defined_names.append(DefinedName(args[0], attr_text=args[1]))
        elif what == "width":
            sheet_of(book, args[0]).column_dimensions[args[1]].width = args[2]
        elif what == "chart":
            sheet = sheet_of(book, args[0])
            source, cells = args[2].split("!")
            first, last = cells.split(":")
            data = book[source.strip("'")][first:last]
            chart = BarChart()
            chart.add_data(Reference(book[source.strip("'")], min_col=data[0][0].column, min_row=data[0][0].row,
                                     max_col=data[-1][-1].column, max_row=data[-1][-1].row))
            sheet.add_chart(chart, args[1])
        else:
            raise SystemExit("unknown edit %r" % (step,))
    book.save(path)


def text(value):
    return None if value is None else str(value)


def read(path):
    written = openpyxl.load_workbook(path)
    values = openpyxl.load_workbook(path, data_only=True)
    out = {"sheets": written.sheetnames, "sheet": [],
           "names": {d.name: d.attr_text for d in written.defined_names.definedName}}
    for sheet, shown in zip(written.worksheets, values.worksheets):
        one = {"cells": {}, "fills": {}, "bold": [], "comments": {}, "charts": len(sheet._charts),
               "widths": {k: d.width for k, d in sheet.column_dimensions.items() if d.customWidth}}
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is not None:
                    value = text(shown[cell.coordinate].value)
                    one["cells"][cell.coordinate] = [text(cell.value), value, cell.data_type, cell.number_format]
                if cell.fill is not None and cell.fill.fill_type == "solid":
                    one["fills"][cell.coordinate] = cell.fill.fgColor.rgb[-6:]
                if cell.font is not None and cell.font.bold:
                    one["bold"].append(cell.coordinate)
                if cell.comment is not None:
                    one["comments"][cell.coordinate] = cell.comment.text
        out["sheet"].append(one)
    return out


if __name__ == "__main__":
    if sys.argv[1] == "edit":
        with open(sys.argv[3]) as f:
            edit(sys.argv[2], json.load(f))
    else:
        print(json.dumps(read(sys.argv[2])))
