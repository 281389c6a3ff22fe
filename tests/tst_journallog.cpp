/*
 * Tests JournalLog's message handler, which routes Qt messages to the systemd journal only when
 * $JOURNAL_STREAM names the device and inode of the current fd 2. StderrCapture points fd 2 at a
 * temporary file, and its journalStream reads that file's identity, so the test can pose as a
 * journal-connected service and read back what reached the stream. The tests cover two routes: a
 * sink callback that accepts or refuses whole field lists, and a fallback to standard error that
 * puts a "<N>" priority before each line. cleanup removes the handler, restores Qt's default
 * pattern and unsets the variable, so every test starts from plain stderr.
 */
#include "JournalLog.h"
#include "TestSupport.h"

#include <QTemporaryFile>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTest, "norvo.test")

namespace {
// What fd 2 receives while alive: it is pointed at a temporary file and put back after.
class StderrCapture
{
public:
    // Stderr is redirected only if the temporary file opens; otherwise m_saved stays -1 and
    // restore does nothing. The flush pushes stdio's buffered bytes to the real stderr before fd 2
    // changes, so they stay out of the capture.
    StderrCapture()
    {
        if (m_file.open()) {
            std::fflush(stderr);
            m_saved = dup(2);
            dup2(m_file.handle(), 2);
        }
    }
    ~StderrCapture() { restore(); }

    // Restores fd 2 before reading, so the file holds everything written and later failure
    // messages go to the real stderr. A second call finds m_saved at -1 and only reads the file
    // again.
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }
    // fd 2's "<device>:<inode>", as systemd writes it into $JOURNAL_STREAM.
    static QByteArray journalStream()
    {
        // Reads fd 2 at call time. Called while a capture is active, it names the temporary file,
        // which is what makes JOURNAL_STREAM match the redirected stream.
        struct stat status;
        fstat(2, &status);
        return QByteArray::number(qulonglong(status.st_dev)) + ':' +
               QByteArray::number(qulonglong(status.st_ino));
    }

private:
    // Guarded by m_saved, so the destructor after text() does nothing twice. The flush before dup2
    // lands pending stdio output in the file, not on the restored stderr.
    void restore()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

// Qt's own pattern, which a test that sets another one puts back.
constexpr char kDefaultPattern[] = "%{if-category}%{category}: %{endif}%{message}";

// One message per Qt level. The critical one holds a newline, which the stream form splits into
// two prefixed lines and the journal form keeps as one entry.
void writeEachLevel()
{
    qDebug() << "trace" << 12;
    qInfo("info");
    qWarning("Threat found: \"/home/u/a.com\"");
    qCritical("two\nlines");
}
} // namespace

class TestJournalLog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void journalLinesGetTheirPriority_data();
    void journalLinesGetTheirPriority();
    void otherStreamsStayAsTheyAre_data();
    void otherStreamsStayAsTheyAre();
    void entriesCarryPriorityAndFields();
    void fieldsStayOutOfOtherStreams();
};

// Runs after every test function and data row, so a handler, pattern or variable set by one row
// never reaches the next.
void TestJournalLog::cleanup()
{
    qInstallMessageHandler(nullptr);
    qSetMessagePattern(QLatin1String(kDefaultPattern));
    qunsetenv("JOURNAL_STREAM");
}

void TestJournalLog::journalLinesGetTheirPriority_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("expected");
    // Priorities follow syslog: debug 7, info 6, warning 4, critical 3. The second line of the
    // critical message gets its own "<3>".
    QTest::newRow("default pattern") << kDefaultPattern
                                     << QByteArray("<7>trace 12\n"
                                                   "<6>info\n"
                                                   "<4>Threat found: \"/home/u/a.com\"\n"
                                                   "<3>two\n"
                                                   "<3>lines\n");
    // The pattern formats the whole message first and the prefix is added per line, so "lines"
    // carries "<3>" but no "critical: ".
    QTest::newRow("QT_MESSAGE_PATTERN still applies") << "%{type}: %{message}"
                                                      << QByteArray("<7>debug: trace 12\n"
                                                                    "<6>info: info\n"
                                                                    "<4>warning: Threat found: "
                                                                    "\"/home/u/a.com\"\n"
                                                                    "<3>critical: two\n"
                                                                    "<3>lines\n");
}

void TestJournalLog::journalLinesGetTheirPriority()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, expected);
    qSetMessagePattern(pattern);
    StderrCapture capture;
    // Set after the capture starts, so the device and inode are those of the temporary file.
    qputenv("JOURNAL_STREAM", StderrCapture::journalStream());

    // A journal socket that does not take the entry: the stream's own form.
    const bool installed = JournalLog::install([](const QByteArrayList&) { return false; });
    // The sink refuses every entry, so each line takes the stream form.
    writeEachLevel();
    // Removed before any QVERIFY, so a failure report does not go through JournalLog into the
    // capture.
    qInstallMessageHandler(nullptr);
    QVERIFY(installed);
    QCOMPARE(capture.text(), expected);
}

void TestJournalLog::otherStreamsStayAsTheyAre_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("stream");
    QTest::newRow("unset") << false << QByteArray();
    // A child of a journald-connected service whose standard error went elsewhere.
    QTest::newRow("another inode") << true << QByteArray("other");
    QTest::newRow("garbage") << true << QByteArray("not-a-stream");
}

void TestJournalLog::otherStreamsStayAsTheyAre()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, stream);
    StderrCapture capture;
    if (stream == "other") {
        // Appending a digit to the real value keeps the device but names another inode, for
        // example "2049:1234" becomes "2049:12341".
        stream = StderrCapture::journalStream() + '1';
    }
    if (set) {
        qputenv("JOURNAL_STREAM", stream);
    } else {
        qunsetenv("JOURNAL_STREAM");
    }

    // Without a matching stream, install reports false, and lines keep the default pattern's form
    // with no priority prefix.
    const bool installed = JournalLog::install();
    writeEachLevel();
    QVERIFY(!installed);
    QCOMPARE(capture.text(), QByteArray("trace 12\n"
                                        "info\n"
                                        "Threat found: \"/home/u/a.com\"\n"
                                        "two\n"
                                        "lines\n"));
}

void TestJournalLog::entriesCarryPriorityAndFields()
{
    // The program's own pattern: the category does not show.
    qSetMessagePattern(QStringLiteral("%{message}"));
    StderrCapture capture;
    qputenv("JOURNAL_STREAM", StderrCapture::journalStream());
    QList<QByteArrayList> entries;
    // Returning true accepts the entry, so nothing falls back to the stream and the capture must
    // stay empty.
    QVERIFY(JournalLog::install([&entries](const QByteArrayList& items) {
        entries << items;
        return true;
    }));
    // glibc's program_invocation_short_name is the basename of argv[0]; every entry must carry it,
    // plain Qt messages included.
    const QByteArray identifier = QByteArray("SYSLOG_IDENTIFIER=") + program_invocation_short_name;

    qWarning("plain");
    // Extra fields follow MESSAGE, PRIORITY and SYSLOG_IDENTIFIER in the order given, and Notice
    // maps to priority 5.
    JournalLog::write(lcTest(), JournalLog::Notice, QStringLiteral("clean\nend"),
                      {{"MESSAGE_ID", "c41330ab485d44fd8a190c9d0346029b"}, {"NORVO_TASK_ID", "3"}});
    JournalLog::write(lcTest(), JournalLog::Err, QStringLiteral("failed"),
                      {{"NORVO_OUTCOME", "refused"}});
    qInfo("plain again");
    qInstallMessageHandler(nullptr);

    // Each line is one entry, a line of several lines too; nothing goes to the stream.
    QCOMPARE(entries, (QList<QByteArrayList>{
                          {"MESSAGE=plain", "PRIORITY=4", identifier},
                          {"MESSAGE=clean\nend", "PRIORITY=5", identifier,
                           "MESSAGE_ID=c41330ab485d44fd8a190c9d0346029b", "NORVO_TASK_ID=3"},
                          {"MESSAGE=failed", "PRIORITY=3", identifier, "NORVO_OUTCOME=refused"},
                          {"MESSAGE=plain again", "PRIORITY=6", identifier},
                      }));
    QCOMPARE(capture.text(), QByteArray());
}

void TestJournalLog::fieldsStayOutOfOtherStreams()
{
    // Away from the journal the lines are plain, at the nearest level Qt has.
    qunsetenv("JOURNAL_STREAM");
    // With no journal, write still logs through Qt: Notice at info, Err at critical and Debug at
    // debug, and the extra fields are dropped.
    QVERIFY(!JournalLog::install());
    LogCapture log;
    JournalLog::write(lcTest(), JournalLog::Notice, QStringLiteral("notice"),
                      {{"NORVO_OUTCOME", "x"}});
    JournalLog::write(lcTest(), JournalLog::Err, QStringLiteral("err"));
    JournalLog::write(lcTest(), JournalLog::Debug, QStringLiteral("debug \"quoted\""));
    QCOMPARE(log.lines(QtInfoMsg), QStringList{"notice"});
    QCOMPARE(log.lines(QtCriticalMsg), QStringList{"err"});
    QCOMPARE(log.lines(QtDebugMsg), QStringList{"debug \"quoted\""});
}

QTEST_GUILESS_MAIN(TestJournalLog)
#include "tst_journallog.moc"
