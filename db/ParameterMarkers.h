// Parameter markers (":name") of a parameterized statement: where they are and what the driver gets.
#pragma once

#include <QString>
#include <QStringList>

struct ParsedStatement {
    QString odbcText;   // the text with every marker (colon and name) replaced by '?', "::" by ':'
    QStringList names;  // one entry per marker, in text order; a nameless marker gives ""
};

// Finds the markers of a statement text. Apostrophe, double quote and backquote each switch quoting;
// a marker is a colon outside quotes not followed by a second colon; its name runs to the next blank,
// comma, semicolon, ')', CR, LF or the end (quotes met on the way switch quoting, and inside quotes
// the name goes on); a leading quote character of the name is dropped, and then a trailing one.
// A doubled colon outside quotes stands for one colon. Pure function.
ParsedStatement ParseParameterMarkers(const QString& text);
