#pragma once
// The fonts the PDFs are drawn in: Liberation Sans, embedded in every PDF, on every system.
// Linux has it from the system (the package depends on it); the Windows program carries it
// inside and reads the system's Fonts folder for the characters it lacks.
// PdfFonts_posix.cpp, PdfFonts_windows.cpp.
namespace PdfFonts {

// Before the QGuiApplication is made: where the off-screen font database looks.
void PrepareDatabase();
// After: the program's own fonts, added to what the system has.
void AddOwn();

} // namespace PdfFonts
