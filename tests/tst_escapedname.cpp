/*
 * Checks escapedName and cutText, which turn names of arbitrary bytes into one printable log line.
 * Valid UTF-8 stays as it is; newline, carriage return and tab become \n, \r and \t; a backslash
 * is doubled; any other control, separator or invalid byte becomes \xNN, one escape per byte. The
 * local unescaped() reverses that form, so each fixed and random case is also checked to come back
 * byte for byte. Names over kMaxNameBytes are cut on a character boundary and end in a mark, and
 * cutText cuts the same way without escaping.
 */
#include "EscapedName.h"

#include <QRandomGenerator>
#include <QTest>
#include <optional>

namespace {
// The reverse of the documented form: what a reader of the log does to get the bytes back.
std::optional<QByteArray> unescaped(const QString& text)
{
    // The text is read as UTF-8 bytes, so a multibyte character passes through byte by byte and
    // only ASCII escapes need handling.
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    for (qsizetype at = 0; at < utf8.size(); ++at) {
        if (utf8[at] != '\\') {
            bytes += utf8[at];
            continue;
        }
        // A backslash as the last character cannot start an escape, so the text is rejected.
        if (++at == utf8.size()) {
            return std::nullopt;
        }
        switch (utf8[at]) {
        case '\\':
            bytes += '\\';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'x': {
            bool ok = false;
            const uint byte = utf8.mid(at + 1, 2).toUInt(&ok, 16);
            // Both digits must be present. For "\x1" the two-byte mid is just "1", which parses,
            // but at + 2 equals the size, so the length check is what rejects it.
            if (!ok || at + 2 >= utf8.size()) {
                return std::nullopt;
            }
            bytes += char(byte);
            // Skips the two hex digits; the loop's own increment then moves past the second one.
            at += 2;
            break;
        }
        default:
            // Any other letter after a backslash is outside the form, so if escapedName emitted
            // one the round trip would fail here.
            return std::nullopt;
        }
    }
    return bytes;
}

bool isOneLineOfText(const QString& text)
{
    // Rejects C0 controls, DEL and C1 (0x7f to 0x9f), the line and paragraph separators and the
    // right-to-left override, since each can break or reorder a log line.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f) ||
            c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x202e)) {
            return false;
        }
    }
    return true;
}
} // namespace

class TestEscapedName : public QObject
{
    Q_OBJECT

private slots:
    void escapes_data();
    void escapes();
    void anyBytesAreOneLineAndComeBack();
    void longNamesAreCut_data();
    void longNamesAreCut();
    void peerTextIsCutAsIs();
};

void TestEscapedName::escapes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QByteArray("/home/u/a b.com") << "/home/u/a b.com";
    QTest::newRow("UTF-8 stays") << QByteArray("/d/\xc3\xbc\xf0\x9f\x98\x80")
                                 << QString::fromUtf8("/d/\xc3\xbc\xf0\x9f\x98\x80");
    // The newline must become two characters, so the rest cannot appear as a log line of its own.
    QTest::newRow("a forged closing line") << QByteArray("/tmp/x\nScheduled scan finished: task 7")
                                           << "/tmp/x\\nScheduled scan finished: task 7";
    QTest::newRow("carriage return, tab") << QByteArray("a\rb\tc") << "a\\rb\\tc";
    QTest::newRow("terminal escape") << QByteArray("\x1b[2Jx") << "\\x1b[2Jx";
    QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << "a\\x00b\\x7f";
    // The input holds a real backslash before "x41". Doubling it keeps unescaped from reading a
    // byte escape there.
    QTest::newRow("backslash") << QByteArray("C:\\x41") << "C:\\\\x41";
    // U+0085 is valid UTF-8 yet a control, so each of its two bytes is escaped, not the character.
    QTest::newRow("C1 control") << QByteArray("a\xc2\x85z") << "a\\xc2\\x85z";
    QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8z") << "a\\xe2\\x80\\xa8z";
    QTest::newRow("direction override") << QByteArray("a\xe2\x80\xaez") << "a\\xe2\\x80\\xaez";
    QTest::newRow("not UTF-8") << QByteArray("/d/\xff\xfe") << "/d/\\xff\\xfe";
    // Truncated, overlong, surrogate and out-of-range sequences are not valid UTF-8, so each of
    // their bytes is escaped like any stray byte.
    QTest::newRow("cut sequence") << QByteArray("a\xc3") << "a\\xc3";
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << "\\xc0\\xaf";
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << "\\xed\\xa0\\x80";
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << "\\xf4\\x90\\x80\\x80";
}

void TestEscapedName::escapes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(escapedName(bytes), expected);
    // The other direction: the expected text must decode to exactly the input bytes.
    QCOMPARE(unescaped(expected), bytes);
}

void TestEscapedName::anyBytesAreOneLineAndComeBack()
{
    // A fixed seed draws the same 2000 inputs on every run, so a failure repeats.
    QRandomGenerator random(25);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 1 to 23, because the upper bound is exclusive.
        QByteArray bytes(random.bounded(1, 24), Qt::Uninitialized);
        for (char& byte : bytes) {
            // Mostly the bytes that matter: controls, backslashes, lead and continuation bytes.
            static const char kOdd[] = "\n\r\t\x1b\\\x00\x7f\xc2\x85\xe2\x80\xa8\xf0\x9f\xff";
            // Half the bytes come from kOdd. sizeof also counts the array's terminating zero, so
            // that index yields one more NUL.
            byte = random.bounded(2) ? kOdd[random.bounded(int(sizeof kOdd))]
                                     : char(random.bounded(256));
        }
        const QString text = escapedName(bytes);
        QVERIFY2(isOneLineOfText(text), qPrintable(text));
        QCOMPARE(unescaped(text), bytes);
    }
}

// However long a name from a peer or a settings file, the line or the file that shows it stays
// within what the next reader takes; the cut is marked and never splits a character.
void TestEscapedName::longNamesAreCut_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    // The mark names 4096, so these rows expect kMaxNameBytes to be 4096.
    const QByteArray bound(kMaxNameBytes, 'a');
    const QString mark = "... (name cut at 4096 bytes)";
    QTest::newRow("at the bound: whole") << bound << QString(bound);
    QTest::newRow("one byte more") << bound + "b" << QString(bound) + mark;
    // 6 << 20 is 6291456 bytes, and it is cut to the same result as a single byte over.
    QTest::newRow("six megabytes") << QByteArray(6 << 20, 'a') << QString(bound) + mark;
    // ü takes two bytes, giving 4097. A cut at 4096 would split it, so it is dropped whole and
    // 4095 a's remain before the mark.
    QTest::newRow("a character across the bound") << bound.left(kMaxNameBytes - 1) + "\xc3\xbc"
                                                  << QString(bound.left(kMaxNameBytes - 1)) + mark;
    // 4094 a's plus the two control bytes reach exactly 4096, although the escapes print as four
    // characters; the "b" is the first byte past the bound.
    QTest::newRow("escapes count as the bytes they stand for")
        << bound.left(kMaxNameBytes - 2) + "\n\t" + "b"
        << QString(bound.left(kMaxNameBytes - 2)) + "\\n\\t" + mark;
}

void TestEscapedName::longNamesAreCut()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(escapedName(bytes), expected);
    // Text is cut by its UTF-8 bytes alike.
    QCOMPARE(escapedName(QString::fromUtf8(bytes)), expected);
}

void TestEscapedName::peerTextIsCutAsIs()
{
    // A daemon's reply in its debug form: its own line breaks stay for the quoting to escape.
    const QByteArray reply = "tag: X\nerror {\n  what: \"\xc3\xbc\"\n}\n";
    // Nothing is escaped: the line breaks and quotes come back unchanged.
    QCOMPARE(cutText(reply), QString::fromUtf8(reply));
    const QByteArray huge = reply + QByteArray(8 << 20, 'a');
    // 8 << 20 bytes of a's follow the reply, so the cut at 4096 lands inside them and splits no
    // character.
    QCOMPARE(cutText(huge), QString::fromUtf8(huge.left(kMaxNameBytes)) + cutMark());
}

QTEST_GUILESS_MAIN(TestEscapedName)
#include "tst_escapedname.moc"
