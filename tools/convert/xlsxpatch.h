// The XML of a workbook's parts mended where its writer has no call: formula
// cells whose stored value is an error are marked as errors, and the workbook's
// default font is the sheet's own.
//
// The workbook library stores a formula's text value as <c r="E8" s="2"
// t="str"><f>NA()</f><v>#N/A</v></c>; a cell whose value is an error must read
// t="e" so that a reader that does not recalculate sees the error (ISNA, IF and
// arithmetic on it), not a text that looks like one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "qvsheet.h"

/// True for the errors a workbook can store as such (#N/A, #DIV/0!, #VALUE!,
/// #NUM!, #REF!, #NAME?, #NULL!); a circle's Err:522 is not one and stays text.
bool isworkbookerror(std::string_view text);

/// Marks t="e" every cell of the worksheet XML that holds a formula of the sheet
/// whose value (after evaluatesheet()) is such an error. Returns the number of
/// cells marked.
int markerrorcells(std::string& xml, const QvSheet& sheet);

/// The same for any worksheet: the cells (row, column from 1) for which
/// `iserror` is true are marked.
int markerrorcells(std::string& xml, const std::function<bool(int, int)>& iserror);

/// A column chart's series from the `first`-th on (from 0) drawn as lines on the
/// same axes: moved out of the chart XML's c:barChart into a c:lineChart after
/// it. Returns false (the XML unchanged) when the chart has no such series.
bool seriesaslines(std::string& xml, int first);

/// The cached points of each numeric series of the chart XML (which the library
/// writes as 0 for formula cells) set from `valueof(column, k)`, the k-th value
/// (from 0) of the series whose values are in that column (from 1): its text as
/// an xsd:double, or empty for a point not available, which is left out so the
/// chart shows a gap. Returns the number of points set.
int fillchartcache(std::string& xml, const std::function<std::string(int, int)>& valueof);

/// The font the workbook's column widths are measured in (its first font, the
/// library's Calibri 11) made Courier New 10 in the styles XML, so that every
/// reader measures the columns in the characters of the font the cells show.
/// Returns false when the styles XML has no first font.
bool setdefaultfont(std::string& xml);
