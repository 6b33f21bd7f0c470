#ifndef BOOKLIST_SRC_OUTPUT_SHEET_TEXT_H_
#define BOOKLIST_SRC_OUTPUT_SHEET_TEXT_H_

// Texts as the cells of a workbook hold them (Office Open XML, as Excel
// and LibreOffice read it).
//
//   sheetText("a\x01b");              // "a\uFFFDb": XML 1.0 has no \x01
//   sheetText("_x0041_");             // "_x005F_x0041_": read back as written
//   sheetTextWidth("三体 II");         // 7: a wide character takes two
//   isSheetHyperlink("https://a.example/f?x=1");  // true

#include <cstddef>
#include <string>
#include <string_view>

// At most this many characters (UTF-16 units, as Excel counts them) in a
// cell.
inline constexpr size_t SheetCellLimit = 32767;
// At most this many characters in a hyperlink's address (Excel's limit).
inline constexpr size_t SheetHyperlinkLimit = 2079;

// `text` as a cell's string that a spreadsheet shows as `text`: each
// character that XML 1.0 forbids (the C0 controls but tab and line feed,
// U+FFFE, U+FFFF) and each invalid UTF-8 byte becomes U+FFFD; a run that
// reads as the workbook's own escape of a character ("_x0041_" is "A")
// has its "_" escaped ("_x005F_"), so that it reads as it is written; a
// text longer than SheetCellLimit is cut there, after a whole character.
std::string sheetText(std::string_view text);

// The columns `text` (valid UTF-8) takes in a spreadsheet's default font,
// roughly: two for an East Asian wide or full-width character, one for any
// other.
size_t sheetTextWidth(std::string_view text);

// True when a worksheet may hold `link` as a hyperlink that a click opens:
// an http or https address, that sheetText keeps as it is, of at most
// SheetHyperlinkLimit characters however the workbook's writer escapes it
// (each byte but an address's own characters, and each '%' that opens no
// "%XX", counted as three).
bool isSheetHyperlink(std::string_view link);

#endif  // BOOKLIST_SRC_OUTPUT_SHEET_TEXT_H_
