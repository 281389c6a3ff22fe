/*
 * Unit tests for the report of a single run. They check the exit status derived from an outcome
 * and two threat counts, the round trip between outcomes and their names, and the bounding and
 * escaping of threat files and names. They also check how ReportWording turns a protobuf
 * FileThreat into text, and which update fields RunJournal's closing line puts in its journal
 * entry. Each data-driven pair fills a QTest table in its _data slot, and the matching slot runs
 * once per row using QFETCH. The journal test swaps in a capturing sender and sets JOURNAL_STREAM,
 * then restores the message handler and the environment before it compares anything.
 */
#include "RunReport.h"

#include "EscapedName.h"
#include "ProtocolMetaTypes.h"
#include "ReportWording.h"
#include "RunJournal.h"
#include "threat.pb.h"

#include <QTest>
#include <sys/stat.h>

using Outcome = RunReport::Outcome;
// Registers Outcome with Qt's meta-type system so that QTest::addColumn<Outcome> and QFETCH can
// carry it in table rows.
Q_DECLARE_METATYPE(RunReport::Outcome)

class TestRunReport : public QObject
{
    Q_OBJECT

private slots:
    void exitStatus_data();
    void exitStatus();
    void outcomeNamesReadBack_data();
    void outcomeNamesReadBack();
    void unknownOutcomeNameReadsAsNone();
    void threatsAreBoundedAndEscaped_data();
    void threatsAreBoundedAndEscaped();
    void threatInWords_data();
    void threatInWords();
    void closingLineNamesTheUpdate();
};

// Each row gives the outcome, the summary's threat count, how many threat entries are kept, and
// the status expected when one is requested. A finished run gives 0 when clean and 1 when either
// count is non-zero. Refused, forbidden, not-started and connection-lost runs give 2 whatever the
// counts are. A stopped run gives 0 even with threats.
void TestRunReport::exitStatus_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<quint64>("threatsFound");
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("requested");

    QTest::newRow("clean") << Outcome::Finished << quint64(0) << 0 << 0;
    QTest::newRow("threats") << Outcome::Finished << quint64(3) << 3 << 1;
    // The count of the summary line and the threats kept disagree when the daemon's summary
    // arrives before (or without) the last threat entries.
    QTest::newRow("threats only in the summary") << Outcome::Finished << quint64(2) << 0 << 1;
    // A kept entry alone, with a zero summary count, is still enough for status 1.
    QTest::newRow("threats only listed") << Outcome::Finished << quint64(0) << 1 << 1;
    QTest::newRow("refused") << Outcome::Refused << quint64(0) << 0 << 2;
    QTest::newRow("forbidden") << Outcome::Forbidden << quint64(0) << 0 << 2;
    QTest::newRow("not started") << Outcome::NotStarted << quint64(0) << 0 << 2;
    // A lost connection gives 2 even with a threat found, so failure takes precedence over
    // threats.
    QTest::newRow("connection lost after threats")
        << Outcome::ConnectionLost << quint64(1) << 1 << 2;
    // Unlike a lost connection, a stopped run gives 0 despite its threat.
    QTest::newRow("stopped with threats") << Outcome::Stopped << quint64(1) << 1 << 0;
}

void TestRunReport::exitStatus()
{
    QFETCH(Outcome, outcome);
    QFETCH(quint64, threatsFound);
    QFETCH(int, kept);
    QFETCH(int, requested);

    RunReport report;
    report.outcome = outcome;
    report.threatsFound = threatsFound;
    // Adds `kept` entries with distinct files ("/f0", "/f1", ...) and empty names, action and
    // result, so that only their number matters.
    for (int i = 0; i < kept; ++i) {
        report.threats << RunReport::Threat{"/f" + QByteArray::number(i), {}, {}, {}};
    }
    QCOMPARE(report.exitStatus(true), requested);
    // Without the request every row must give 0, whatever the outcome.
    QCOMPARE(report.exitStatus(false), 0);
}

// Names are lowercase and hyphenated; each one is read back by outcomeFromName below.
void TestRunReport::outcomeNamesReadBack_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("name");
    QTest::newRow("finished") << Outcome::Finished << "finished";
    QTest::newRow("refused") << Outcome::Refused << "refused";
    QTest::newRow("forbidden") << Outcome::Forbidden << "forbidden";
    QTest::newRow("not-started") << Outcome::NotStarted << "not-started";
    QTest::newRow("connection-lost") << Outcome::ConnectionLost << "connection-lost";
    QTest::newRow("stopped") << Outcome::Stopped << "stopped";
}

void TestRunReport::outcomeNamesReadBack()
{
    QFETCH(Outcome, outcome);
    QFETCH(QString, name);
    QCOMPARE(RunReport::outcomeName(outcome), name);
    // The round trip must give back the very outcome; an empty optional would fail this
    // comparison.
    QCOMPARE(RunReport::outcomeFromName(name), std::optional<Outcome>(outcome));
}

void TestRunReport::unknownOutcomeNameReadsAsNone()
{
    // The lookup is case-sensitive: the capitalized "Finished" yields no outcome rather than
    // Finished.
    QCOMPARE(RunReport::outcomeFromName(QStringLiteral("Finished")), std::nullopt);
}

// Rows give the raw file bytes, the names added one by one, and the expected file and names texts.
// Controls become backslash escapes, such as a newline as \n and ESC as \x1b. No names reads as
// "unnamed threat". Past the bounds, the file is cut with a suffix, each kept name is shortened to
// 256 characters, and the extra names are counted as "and N more".
void TestRunReport::threatsAreBoundedAndEscaped_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("fileText");
    QTest::addColumn<QString>("namesText");

    QTest::newRow("plain") << QByteArray("/srv/a.com") << QStringList{"EICAR", "Other"}
                           << "/srv/a.com"
                           << "EICAR, Other";
    QTest::newRow("controls in both")
        << QByteArray("/srv/a\n\x1b") << QStringList{"X\r\nY"} << "/srv/a\\n\\x1b"
        << "X\\r\\nY";
    QTest::newRow("none") << QByteArray("/srv/b") << QStringList() << "/srv/b"
                          << "unnamed threat";
    // The expected file text combines kMaxNameBytes with the literal 4096 of the suffix, so this
    // row only passes while the two agree. kMaxNames + 3 names of 300 characters keep kMaxNames
    // names of 256 characters, followed by " and 3 more".
    QTest::newRow("beyond the bounds")
        << QByteArray(kMaxNameBytes + 1, 'a')
        << QStringList(RunReport::Threat::kMaxNames + 3, QString(300, 'n'))
        << QString(kMaxNameBytes, 'a') + "... (name cut at 4096 bytes)"
        << QStringList(RunReport::Threat::kMaxNames, QString(256, 'n')).join(", ") + " and 3 more";
}

void TestRunReport::threatsAreBoundedAndEscaped()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, names);
    QFETCH(QString, fileText);
    QFETCH(QString, namesText);
    RunReport::Threat threat;
    threat.setFile(file);
    for (const QString& name : names) {
        threat.addName(name);
    }
    QCOMPARE(threat.fileText(), fileText);
    QCOMPARE(threat.namesText(), namesText);
    // The extra names are not just hidden in the text: they must never be stored beyond the cap.
    QVERIFY(threat.names.size() <= RunReport::Threat::kMaxNames);
}

void TestRunReport::threatInWords_data()
{
    QTest::addColumn<nv::FileThreat>("threat");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("done");

    // All rows start from this record, so every one of them expects the file text "/srv/mail.eml".
    nv::FileThreat plain;
    plain.mutable_report()->set_object("/srv/mail.eml");
    plain.mutable_report()->add_virus()->set_name("EICAR");
    // With an empty history, the done text is "nothing done yet".
    QTest::newRow("nothing done yet") << plain << "EICAR"
                                      << "nothing done yet";

    // Names inside an attachment's archive count as the mail's; the last operation is what was
    // done.
    nv::FileThreat nested = plain;
    // A report two item levels down, inside an item of an item; its virus name is appended after
    // the outer one's.
    nv::ScanReport* archive = nested.mutable_report()->add_item()->add_item();
    archive->add_virus()->set_name("Inner");
    // The first operation, a cure that failed, does not show; only the last one, a quarantine with
    // EC_OK, gives "quarantined (Success)".
    nv::FileOperation* first = nested.add_history();
    first->set_action(nv::FILE_ACTION_CURE);
    first->set_result(nv::EC_NOT_IMPLEMENTED);
    nv::FileOperation* last = nested.add_history();
    last->set_action(nv::FILE_ACTION_QUARANTINE);
    last->set_result(nv::EC_OK);
    QTest::newRow("nested names, last operation") << nested << "EICAR, Inner"
                                                  << "quarantined (Success)";

    // A newer daemon's action and result, kept by the runtime among the unknown fields.
    nv::FileThreat newer = plain;
    nv::FileOperation* unknown = newer.add_history();
    // Writes raw varints for 40 and 500 under the action and result field numbers as unknown
    // fields, leaving the known fields unset. The expected "40 (code 500)" requires the wording to
    // read those numbers and print them bare.
    unknown->GetReflection()->MutableUnknownFields(unknown)->AddVarint(
        nv::FileOperation::kActionFieldNumber, 40);
    unknown->GetReflection()->MutableUnknownFields(unknown)->AddVarint(
        nv::FileOperation::kResultFieldNumber, 500);
    QTest::newRow("newer action and result") << newer << "EICAR"
                                             << "40 (code 500)";
}

void TestRunReport::threatInWords()
{
    QFETCH(nv::FileThreat, threat);
    QFETCH(QString, names);
    QFETCH(QString, done);

    // The threat is built from the protobuf record alone, so nothing in the report is set by hand.
    const RunReport::Threat described = ReportWording::threat(threat);
    QCOMPARE(described.fileText(), QStringLiteral("/srv/mail.eml"));
    QCOMPARE(described.namesText(), names);
    QCOMPARE(described.doneText(), done);
}

// The update fields appear in the closing line's journal entry only when the report carries an
// update record.
void TestRunReport::closingLineNamesTheUpdate()
{
    // The journal is the one that fd 2 is connected to, as systemd tells it.
    struct stat status;
    // Uses the device and inode of stderr, in decimal and joined by a colon, so the logger sees
    // stderr as the journal stream.
    QVERIFY(fstat(2, &status) == 0);
    qputenv("JOURNAL_STREAM", QByteArray::number(qulonglong(status.st_dev)) + ':' +
                                  QByteArray::number(qulonglong(status.st_ino)));
    QList<QByteArrayList> entries;
    // The callback receives each entry as a list of fields and collects it, returning true as the
    // result of a send; the install itself must succeed.
    QVERIFY(JournalLog::install([&entries](const QByteArrayList& items) {
        entries << items;
        return true;
    }));
    RunReport report;
    report.outcome = Outcome::Finished;
    RunJournal::closingLine(report);
    // The first closing line has no update record; the second has one whose outcome is Failed.
    report.update = UpdateRecord();
    report.update->outcome = UpdateRecord::Outcome::Failed;
    RunJournal::closingLine(report);
    // Restores Qt's default message handler and drops the variable, so that later tests log
    // normally.
    qInstallMessageHandler(nullptr);
    qunsetenv("JOURNAL_STREAM");

    QCOMPARE(entries.size(), 2);
    const auto updateFields = [](const QByteArrayList& entry) {
        QByteArrayList fields = entry;
        // Keeps only the fields whose names start with NORVO_UPDATE, so the other fields of the
        // entry do not matter.
        fields.removeIf([](const QByteArray& field) { return !field.startsWith("NORVO_UPDATE"); });
        return fields;
    };
    QCOMPARE(updateFields(entries[0]), QByteArrayList());
    // A failed update is written in lowercase as "failed".
    QCOMPARE(updateFields(entries[1]), QByteArrayList{"NORVO_UPDATE_OUTCOME=failed"});
}

QTEST_GUILESS_MAIN(TestRunReport)
#include "tst_runreport.moc"
