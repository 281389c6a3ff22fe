#pragma once

#include <QByteArray>
#include <QString>

// A name that a file, a peer or a user chose, as one line of plain text for the log, the journal
// and the desktop: what a terminal or the journal would take as a line break or a command, and
// bytes that are not UTF-8, are written as escapes, so that one name is one line and two names
// never look alike.
//
// The form is lossless: "\\" is a backslash; "\n", "\r" and "\t" are those controls; "\xHH" is
// the byte HH, used for every other byte that does not stand for itself (other controls, DEL,
// C1 controls, the Unicode line and paragraph separators and direction overrides, and bytes that
// are not UTF-8); every other character is itself.
//
// However long the name, a line or a file that shows it stays readable: a name longer than
// kMaxNameBytes shows its first kMaxNameBytes at most, cut where a character starts, followed by
// cutMark().
QString escapedName(const QByteArray& bytes);

// No path the kernel takes is longer: a longer name from a peer is cut here before it is kept,
// and no name or value from outside is shown longer.
constexpr qsizetype kMaxNameBytes = 4096;
// The same for a name already held as text, taken as its UTF-8 bytes.
QString escapedName(const QString& text);
// "... (name cut at 4096 bytes)": what follows a name that was cut.
QString cutMark();
// A peer's text for a line that quotes it with its own escapes, such as a message's debug form:
// unchanged up to kMaxNameBytes, and cut there as a name is.
QString cutText(const QByteArray& utf8);
