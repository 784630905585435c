// Fonts of the forms: the dialog font and the serif display font, with stand-ins for the Windows
// faces on systems that lack them.
#pragma once

#include <QFont>

// Maps "MS Sans Serif" and "Times New Roman" onto metric-compatible faces where they are missing.
// Safe to call more than once.
void InstallFontSubstitutions();

// "Times New Roman" bold italic (or its stand-in), size left to the caller.
QFont SerifDisplayFont();
