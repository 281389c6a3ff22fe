/*
 * Drives FcIPCLink, the client end of a framed protobuf connection to a scanning daemon, over a
 * real socket pair whose other end the tests read and write. The Fixture records every signal the
 * link emits as a line of text, in order. received() decodes the ClientMessages the link wrote,
 * and deliver() writes server frames to the peer and then calls dataReceived(), so each test
 * controls when replies are read. Rows check how each call becomes a message, with serials counted
 * from a subscription sent first, which entries it leaves in pendingRequests(), what is logged
 * (tokens redacted, long names cut), how replies become signals, and how the scan the link started
 * is tracked to its end, including enum values from a newer daemon.
 */
#include "EscapedName.h"
#include "FcIPCLink.h"
#include "LenientParser.h"
#include "ScanTask.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <functional>

namespace {

using Call = std::function<void(FcIPCLink&)>;
// Builds the daemon's frames from the serials of the threat and quarantine operations that the
// fixture has pending.
using Script = std::function<QByteArray(quint32 threatSerial, quint32 quarantineSerial)>;

// The token the tests pass in. They check that it reaches the daemon when given and that it never
// appears in a log line.
const std::string kSecret = "s3cr3t-t0ken";

// A link over a real socket pair; everything it emits is recorded in order as text.
struct Fixture
{
    SocketPair pair;
    // Declared after pair, so the pair is built first and its client socket exists when the link
    // takes it; members are destroyed in reverse order, so the link goes before the sockets.
    FcIPCLink link{pair.client(), nullptr};
    // One entry per signal, written as name(arguments), so a test can compare both order and
    // content with one QStringList.
    QStringList emitted;

    Fixture()
    {
        // The lambdas below copy note, which holds only this, so every signal appends to the same
        // emitted list.
        auto note = [this](const QString& text) { emitted << text; };
        QObject::connect(&link, &FcIPCLink::threatsDetected, [=](const fc::ServerMessage& m) {
            // ShortDebugString keeps the whole message on one line, so the dispatch rows can build
            // the same text from the message they sent.
            note("threatsDetected(" + QString::fromStdString(m.ShortDebugString()) + ")");
        });
        QObject::connect(&link, &FcIPCLink::quarantineUpdated, [=](const fc::ServerMessage& m) {
            note("quarantineUpdated(" + QString::fromStdString(m.ShortDebugString()) + ")");
        });
        QObject::connect(&link, &FcIPCLink::scanIsStarted,
                         [=](int id) { note(QStringLiteral("scanIsStarted(%1)").arg(id)); });
        QObject::connect(&link, &FcIPCLink::scanIsInterrupted,
                         [=](int id) { note(QStringLiteral("scanIsInterrupted(%1)").arg(id)); });
        QObject::connect(&link, &FcIPCLink::threatOpError, [=](int id, nv::ErrorCode ec) {
            note(QStringLiteral("threatOpError(%1,%2)").arg(id).arg(int(ec)));
        });
        QObject::connect(&link, &FcIPCLink::quarantineOpError,
                         [=](const std::string& id, nv::ErrorCode ec) {
                             note(QStringLiteral("quarantineOpError(%1,%2)")
                                      .arg(QString::fromStdString(id))
                                      .arg(int(ec)));
                         });
        QObject::connect(&link, &FcIPCLink::newScanInfo, [=](const fc::ScanInfo& info) {
            note(QStringLiteral("newScanInfo(%1)").arg(info.task_id()));
        });
        QObject::connect(
            &link, &FcIPCLink::dirEntryListReceived,
            [=](int serial, const RepeatedDirEntry& entries) {
                QStringList names;
                for (const fc::DirEntry& e : entries) {
                    // A directory gets a trailing slash and the names are joined by spaces, which
                    // gives the "sub/ file" that the dispatch rows expect.
                    names << QString::fromStdString(e.name()) + (e.is_directory() ? "/" : "");
                }
                note(
                    QStringLiteral("dirEntryListReceived(%1,%2)").arg(serial).arg(names.join(' ')));
            });
        QObject::connect(&link, &FcIPCLink::dirEntryListError, [=](int serial, nv::ErrorCode ec) {
            note(QStringLiteral("dirEntryListError(%1,%2)").arg(serial).arg(int(ec)));
        });
        QObject::connect(&link, &FcIPCLink::finished, [=] { note("finished()"); });
        QObject::connect(&link, &FcIPCLink::refused, [=](nv::ErrorCode ec) {
            note(QStringLiteral("refused(%1)").arg(int(ec)));
        });
        QObject::connect(&link, &FcIPCLink::interruptFailed, [=](int id, nv::ErrorCode ec) {
            note(QStringLiteral("interruptFailed(%1,%2)").arg(id).arg(int(ec)));
        });
        QObject::connect(&link, &FcIPCLink::connectionLost,
                         [=](QLocalSocket::LocalSocketError cause) {
                             note(QStringLiteral("connectionLost(%1)").arg(int(cause)));
                         });
    }

    QList<fc::ClientMessage> received(int count)
    {
        // Decodes up to count messages from the peer end. Callers compare the size first, so a
        // missing message shows as a failed count, not as a bad index.
        return readMessages<fc::ClientMessage>(pair.peer(), count);
    }

    // The link reads only here, so each test decides what it has seen.
    void deliver(const QByteArray& frames)
    {
        pair.peerWrite(frames);
        // Called directly, without an event loop, so the bytes just written are read at once and
        // nothing else arrives in between.
        link.dataReceived();
    }
};

quint32 ownPid()
{
    // The pid that setOrigin puts in requests, so that expected messages match what the link fills
    // in.
    return quint32(QCoreApplication::applicationPid());
}

// `serialOffset` counts from the serial of the request sent just before; 0 means none.
fc::ClientMessage envelope(fc::ClientMessage::ClientMessageTag tag, quint32 serialOffset = 0)
{
    fc::ClientMessage msg;
    msg.set_tag(tag);
    // An offset of 0 leaves serial unset. has_serial() is then false, and requests() compares
    // without shifting, so the sent message must also carry no serial.
    if (serialOffset != 0) {
        msg.set_serial(serialOffset);
    }
    return msg;
}

void setOrigin(fc::ScanRequest* request)
{
    // Every scan and interrupt request carries this pair, so expected messages set it in the same
    // place.
    request->set_origin(nv::APP_LINUX_GUI);
    request->set_origin_pid(ownPid());
}

// A START_SCAN_REQUEST as scan() builds it, before the configuration is applied.
fc::ClientMessage startScan(const QList<QByteArray>& included, const char* comment, bool boot,
                            bool processes)
{
    // Offset 1 is the serial right after the subscription that requests() sends first.
    fc::ClientMessage msg = envelope(fc::ClientMessage::START_SCAN_REQUEST, 1);
    fc::ScanRequest* request = msg.mutable_scan_request();
    setOrigin(request);
    for (const QByteArray& path : included) {
        request->add_included_path(path.toStdString());
    }
    if (boot) {
        // "*" stands for all boot devices whenever the task asks for boot records.
        request->add_boot_dev_path("*");
    }
    request->set_scan_processes(processes);
    request->set_comment(comment);
    return msg;
}

// Alternates two actions over the eight categories, so that a swapped field shows. Scan
// requests and configurations name their action fields alike.
template <typename Record> void setActions(Record* set, nv::FileAction a, nv::FileAction b)
{
    // Neighbouring categories get different actions, so a field copied into the wrong category
    // changes the message.
    set->set_on_known_virus(a);
    set->set_on_incurable(b);
    set->set_on_suspicious(a);
    set->set_on_adware(b);
    set->set_on_dialers(a);
    set->set_on_jokes(b);
    set->set_on_riskware(a);
    set->set_on_hacktools(b);
}

void setLimits(fc::ScanRequest* request, quint32 timeoutMs, quint32 mail, quint32 archive)
{
    // Timeout and nesting levels as the link derives them from the configuration; rows pass 0
    // where nothing is derived.
    request->set_scan_timeout_ms(timeoutMs);
    request->set_mail_max_level(mail);
    request->set_archive_max_level(archive);
}

nv::LinuxGUIConfig configWithActions(nv::FileAction a, nv::FileAction b)
{
    // Only the eight actions are set; everything else in the configuration keeps its default.
    nv::LinuxGUIConfig config;
    setActions(&config, a, b);
    return config;
}

fc::ServerMessage reply(fc::ServerMessage::ServerMessageTag tag)
{
    // A bare reply with only a tag; the helpers below add serial, task id or error.
    fc::ServerMessage msg;
    msg.set_tag(tag);
    return msg;
}

fc::ServerMessage failed(fc::ServerMessage msg, nv::ErrorCode code)
{
    // Takes the message by value and returns a copy with the error code set, so the original row
    // message stays usable.
    msg.mutable_error()->set_code(code);
    return msg;
}

fc::ServerMessage answer(fc::ServerMessage::ServerMessageTag tag, quint32 serial)
{
    fc::ServerMessage msg = reply(tag);
    // The serial is what ties a reply to a recorded pending request.
    msg.set_serial(serial);
    return msg;
}

fc::ServerMessage started(quint32 taskId)
{
    fc::ServerMessage msg = reply(fc::ServerMessage::START_SCAN_RESPONSE);
    // The task id in the start answer is the one the link adopts as its current task.
    msg.set_task_id(taskId);
    return msg;
}

nv::FileThreat threat(quint32 id)
{
    // The id also serves as the inode, so each threat is a distinct file. The other fields are
    // fixed and filled in so the message is complete.
    nv::FileThreat t;
    t.set_threat_id(id);
    t.set_detection_time(1);
    t.mutable_report()->set_object("/data/eicar");
    t.mutable_stat()->set_dev(1);
    t.mutable_stat()->set_ino(id);
    t.set_origin(nv::APP_LINUX_GUI);
    t.set_origin_pid(1);
    return t;
}

fc::ScanInfo info(quint32 taskId, fc::ScanState state, int threats = 0)
{
    fc::ScanInfo i;
    i.set_task_id(taskId);
    i.set_state(state);
    // Threats are numbered 1 to threats, so two entries with threats share ids.
    // summaryFollowsOurTask depends on that when it counts threat 1 once.
    for (int n = 0; n < threats; ++n) {
        *i.add_threat() = threat(quint32(n + 1));
    }
    return i;
}

fc::ScanInfo progressed(fc::ScanInfo i, bool traverseDone, quint64 toScan, quint64 scanned,
                        const QByteArray& now)
{
    fc::ScanProgress* p = i.mutable_progress();
    // Fills all four progress fields that ScanSummary reports, so a summary test can see which
    // entry's numbers it took.
    p->set_traverse_done(traverseDone);
    p->set_files_to_scan(toScan);
    p->set_files_scanned(scanned);
    p->set_scanning_now(now.toStdString());
    return i;
}

fc::ScanInfo ended(quint32 taskId, nv::ErrorCode status)
{
    // A finished entry with a stop time and a final status, the shape the link accepts as the end
    // of a task.
    fc::ScanInfo i = info(taskId, fc::SCAN_STATE_FINISHED);
    i.mutable_result()->set_stop_time(2);
    i.mutable_result()->set_final_status(status);
    return i;
}

// A value of an enumeration field that this build does not know, as a newer daemon sends it: the
// runtime keeps it among the unknown fields.
void setNewerValue(google::protobuf::Message* msg, int fieldNumber, int value)
{
    // The varint is stored among the unknown fields, so it is serialized as if the field held a
    // value unknown to this build. Rows leave the known field unset, or clear it, so only this
    // copy goes out.
    msg->GetReflection()->MutableUnknownFields(msg)->AddVarint(fieldNumber, quint64(value));
}

QByteArray partialFrame(const google::protobuf::Message& msg)
{
    // SerializePartial still writes a message with required fields missing, so rows can build the
    // frames a newer or faulty daemon would send.
    return frameOf(QByteArray::fromStdString(msg.SerializePartialAsString()));
}

fc::ServerMessage infos(const QList<fc::ScanInfo>& entries)
{
    // Entries are sent in list order; the tests check that signals follow that order.
    fc::ServerMessage msg = reply(fc::ServerMessage::SCAN_INFO_NOTIFICATION);
    for (const fc::ScanInfo& entry : entries) {
        *msg.add_info() = entry;
    }
    return msg;
}

nv::Disk disk(const char* devPath)
{
    nv::Disk d;
    // Only the device path is checked. Geometry and size are set to 1 so each Disk is complete.
    d.set_dev_path(devPath);
    d.set_cylinders(1);
    d.set_heads(1);
    d.set_sectors(1);
    d.set_size(1);
    return d;
}

fc::ServerMessage disksReply(const QList<nv::Disk>& disks)
{
    fc::ServerMessage msg = reply(fc::ServerMessage::ENUMERATE_DISKS_RESPONSE);
    for (const nv::Disk& d : disks) {
        *msg.add_disks() = d;
    }
    return msg;
}

QByteArray frames(const QList<fc::ServerMessage>& messages)
{
    // Frames are concatenated, so a single deliver() hands the link several messages to read in
    // one pass.
    QByteArray out;
    for (const fc::ServerMessage& m : messages) {
        out += frameOf(m);
    }
    return out;
}

QString text(const google::protobuf::Message& msg)
{
    // The multi-line DebugString shows which field differs when two messages are compared.
    return QString::fromStdString(msg.DebugString());
}

QString filecheck(const QString& name)
{
    // The expected debug line for a reply, in quotes as QDebug writes a QString.
    return QStringLiteral("\"Filecheck -> %1\"").arg(name);
}

// The debug line of a request as the debug stream writes its items.
QString requestLine(const char* prefix, fc::ClientMessage sent)
{
    // sent is a copy, so redacting its token here leaves the test's message intact. The expected
    // line then holds the placeholder exactly where the link must put it.
    if (sent.has_token()) {
        sent.set_token("<redacted>");
    }
    QString line;
    QDebug stream(&line);
    if (prefix) {
        stream << prefix;
    }
    // QDebug quotes the QString and adds a space after each item; trimmed() removes the trailing
    // one.
    stream << text(sent);
    return line.trimmed();
}

// The eight categories in order, as each side numbers them: the configuration's fields 10 to 17,
// the action set's 1 to 8.
constexpr int kFirstConfigAction = nv::LinuxGUIConfig::kOnKnownVirusFieldNumber;
// Both loops below walk eight consecutive field numbers, starting at their side's first action
// field.
constexpr int kActionCategories = 8;

// A configuration as the configuration daemon sends it, through the runtime's parser: per
// category an action's name ("QUARANTINE"), "-" for none, or a number this build does not know.
nv::LinuxGUIConfig configChoosing(const QStringList& chosen, bool autoApplying)
{
    // Fields with no entry stay unset, so "-" means the daemon never named an action for that
    // category.
    nv::LinuxGUIConfig sent;
    sent.set_auto_applying(autoApplying);
    const google::protobuf::Reflection* reflection = sent.GetReflection();
    for (int place = 0; place < kActionCategories; ++place) {
        const int number = kFirstConfigAction + place;
        bool isNumber = false;
        // "99" and "-7" parse as numbers; "-" and action names do not.
        const int value = chosen[place].toInt(&isNumber);
        if (isNumber) {
            // A negative value such as -7 is sign-extended to 64 bits, as protobuf encodes a
            // negative enum varint.
            reflection->MutableUnknownFields(&sent)->AddVarint(number, quint64(value));
        } else if (chosen[place] != "-") {
            nv::FileAction action = nv::FILE_ACTION_REPORT;
            nv::FileAction_Parse("FILE_ACTION_" + chosen[place].toStdString(), &action);
            reflection->SetEnumValue(&sent, sent.GetDescriptor()->FindFieldByNumber(number),
                                     action);
        }
    }
    nv::LinuxGUIConfig received;
    // The round trip through bytes makes the configuration look as a parsed one does, with each
    // value either set or kept unknown.
    received.ParseFromString(sent.SerializeAsString());
    return received;
}

// The request's actions in the same notation.
QStringList actionsOf(const fc::ActionSet& actions)
{
    // One entry per category: a known action's name without its prefix, the number of a value kept
    // unknown, or "-" when neither is present.
    QStringList shown;
    for (int number = 1; number <= kActionCategories; ++number) {
        const google::protobuf::FieldDescriptor* field =
            actions.GetDescriptor()->FindFieldByNumber(number);
        if (actions.GetReflection()->HasField(actions, field)) {
            shown << QString::fromStdString(
                         actions.GetReflection()->GetEnum(actions, field)->name())
                         .remove("FILE_ACTION_");
        } else if (const auto sent = LenientParser::unknownEnum(actions, number)) {
            shown << QString::number(*sent);
        } else {
            shown << "-";
        }
    }
    return shown;
}

} // namespace

// QTest::addColumn and QFETCH need these types registered with the meta-type system.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(fc::ClientMessage)

class TestFcIPCLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void metaObjectOrder();
    void requests_data();
    void requests();
    void actionsAsChosen_data();
    void actionsAsChosen();
    void longPathsSentWholeLoggedCut();
    void refusedCalls_data();
    void refusedCalls();
    void tokenNeverLogged_data();
    void tokenNeverLogged();
    void enumerateDisks();
    void replyReadInsideASignal();
    void dispatch_data();
    void dispatch();
    void scanEnd_data();
    void scanEnd();
    void newerDaemonValues_data();
    void newerDaemonValues();
    void writeIntoAClosedConnection();
    void summaryFollowsOurTask();

private:
    // Holds the configuration home for the whole run and removes it when the test object is
    // destroyed.
    QTemporaryDir m_config;
};

void TestFcIPCLink::initTestCase()
{
    // A schedule of our own, so that a scheduled task has targets that do not depend on the
    // machine.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    // With XDG_CONFIG_HOME pointing at the temporary directory, the organization and application
    // names make the link's QSettings read the file written below.
    QCoreApplication::setOrganizationName(QStringLiteral("norvo"));
    QCoreApplication::setApplicationName(QStringLiteral("norvo-gui"));
    QSettings schedule(m_config.filePath("norvo/norvo-gui.conf"), QSettings::IniFormat);
    schedule.setValue("Scan/ScheduleScanType", "CustomScan");
    // Only entries mapped to true are targets. MBR makes the scheduled task ask for boot records,
    // and /srv/c is left out.
    schedule.setValue("Scan/SchedulePersistentPaths", QVariantMap{{"MBR", true}});
    schedule.setValue("Scan/ScheduleCustomPaths",
                      QVariantMap{{"/srv/b", true}, {"/srv/a", true}, {"/srv/c", false}});
    schedule.sync();

    // The counter belongs to the process, so only the very first request can show its start.
    Fixture f;
    // The first request of the process must carry serial 1; every later test counts relative to a
    // serial it reads back.
    f.link.request(IPCLink::SubscribeToScanInfo);
    const QList<fc::ClientMessage> sent = f.received(1);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].serial(), 1u);
}

void TestFcIPCLink::metaObjectOrder()
{
    // Receivers elsewhere connect by these signatures.
    const QMetaObject* meta = &FcIPCLink::staticMetaObject;
    QStringList methods;
    // Starting at methodOffset skips QObject's own methods, so only FcIPCLink's signals and slots
    // are listed, in declaration order.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        methods << QString::fromLatin1(meta->method(i).methodSignature());
    }
    // A renamed, reordered or retyped signal or slot changes this list and fails the test.
    const QStringList expected{
        "threatsDetected(fc::ServerMessage)",
        "quarantineUpdated(fc::ServerMessage)",
        "scanIsStarted(int)",
        "scanIsInterrupted(int)",
        "threatOpError(int,nv::ErrorCode)",
        "quarantineOpError(std::string,nv::ErrorCode)",
        "newScanInfo(fc::ScanInfo)",
        "dirEntryListReceived(int,RepeatedDirEntry)",
        "dirEntryListError(int,nv::ErrorCode)",
        "finished()",
        "refused(nv::ErrorCode)",
        "interruptFailed(int,nv::ErrorCode)",
        "threatFound(nv::FileThreat)",
        "connectionLost(QLocalSocket::LocalSocketError)",
        "onError(QLocalSocket::LocalSocketError)",
        "scan(QSharedPointer<ScanTask>,nv::LinuxGUIConfig,std::string)",
        "neutralizeByAction(nv::FileAction,int,std::string)",
        "neutralize(int,nv::LinuxGUIConfig,std::string)",
        "interruptScan(int,std::string)",
        "doActionWithQEntry(nv::QEntryAction,QList<std::string>,std::string)",
        "restoryQEntry(QString,QString,QString)",
    };
    QCOMPARE(methods, expected);
}

// Each row's request follows a subscription; serials in `expected` count from the
// subscription's. `pending` is the entry the request leaves under its serial, if any.
void TestFcIPCLink::requests_data()
{
    // call acts on the link; expected is the message it should send; pending is the value left
    // under its serial, or an invalid QVariant for none.
    QTest::addColumn<Call>("call");
    QTest::addColumn<fc::ClientMessage>("expected");
    QTest::addColumn<QVariant>("pending");

    using CM = fc::ClientMessage;
    // The UTF-8 bytes of "/tmp/ü", as the daemon should receive the path.
    const QByteArray nonAscii = QByteArray("/tmp/\xc3\xbc");
    const auto custom = [](QStringList paths, bool boot, bool processes) {
        // The two flags are the boot-record and process-scan choices that startScan mirrors.
        return QSharedPointer<ScanTask>::create(ScanTask::CustomScan, paths, boot, processes);
    };

    {
        nv::LinuxGUIConfig config =
            configWithActions(nv::FILE_ACTION_QUARANTINE, nv::FILE_ACTION_DELETE);
        // auto_applying copies the configured actions into the request. check_emails without
        // check_archives gives a mail level of 8 and an archive level of 0.
        config.set_auto_applying(true);
        config.set_check_emails(true);
        config.set_check_archives(false);
        // The configured timeout is carried over as scan_timeout_ms.
        config.set_scan_timeout(1500);
        config.mutable_excluded_path()->add_path("/cfg/x");
        config.mutable_excluded_path()->add_path("/cfg/y");
        // The comment "2" is the value the link writes for a custom scan; the scheduled row
        // expects "3".
        CM msg = startScan({"/norvo/a", "/norvo/b"}, "2", true, false);
        msg.set_token(kSecret);
        setLimits(msg.mutable_scan_request(), 1500, 8, 0);
        setActions(msg.mutable_scan_request()->mutable_actions(), nv::FILE_ACTION_QUARANTINE,
                   nv::FILE_ACTION_DELETE);
        // Excluded paths come from the configuration, not from the task.
        msg.mutable_scan_request()->add_excluded_path("/cfg/x");
        msg.mutable_scan_request()->add_excluded_path("/cfg/y");
        const auto task = custom({"/norvo/a", "/norvo/b"}, true, false);
        QTest::newRow("scan: actions applied, mail only, boot records, token")
            << Call([=](FcIPCLink& l) { l.scan(task, config, kSecret); }) << msg << QVariant();
    }
    {
        nv::LinuxGUIConfig config = configWithActions(nv::FILE_ACTION_CURE, nv::FILE_ACTION_DELETE);
        // Without auto_applying every action becomes REPORT, although the configuration chose CURE
        // and DELETE.
        config.set_auto_applying(false);
        config.set_check_emails(false);
        config.set_check_archives(true);
        CM msg = startScan({"/norvo/c"}, "2", false, true);
        // No timeout and no mail check; the archive check alone gives level 8.
        setLimits(msg.mutable_scan_request(), 0, 0, 8);
        setActions(msg.mutable_scan_request()->mutable_actions(), nv::FILE_ACTION_REPORT,
                   nv::FILE_ACTION_REPORT);
        const auto task = custom({"/norvo/c"}, false, true);
        QTest::newRow("scan: actions only reported, archives only, no token, no exclusions")
            << Call([=](FcIPCLink& l) { l.scan(task, config, ""); }) << msg << QVariant();
    }
    {
        CM msg = startScan({nonAscii}, "2", false, false);
        setLimits(msg.mutable_scan_request(), 0, 0, 0);
        setActions(msg.mutable_scan_request()->mutable_actions(), nv::FILE_ACTION_REPORT,
                   nv::FILE_ACTION_REPORT);
        // The task holds the path as a QString, and the request must carry its UTF-8 bytes.
        const auto task = custom({QString::fromUtf8("/tmp/ü")}, false, false);
        QTest::newRow("scan: non-ASCII path as file-system bytes")
            << Call([=](FcIPCLink& l) { l.scan(task, nv::LinuxGUIConfig(), ""); }) << msg
            << QVariant();
    }
    {
        // The schedule written in initTestCase(): custom paths in sorted order, boot records.
        const auto task = QSharedPointer<ScanTask>::create(ScanTask::ScheduledScan);
        // Paths come from the schedule file, not from the task, and the MBR entry turns on boot
        // records.
        CM msg = startScan({"/srv/a", "/srv/b"}, "3", true, false);
        setLimits(msg.mutable_scan_request(), 0, 0, 0);
        setActions(msg.mutable_scan_request()->mutable_actions(), nv::FILE_ACTION_REPORT,
                   nv::FILE_ACTION_REPORT);
        QTest::newRow("scan: scheduled task")
            << Call([=](FcIPCLink& l) { l.scan(task, nv::LinuxGUIConfig(), ""); }) << msg
            << QVariant();
    }
    {
        // An interrupt carries no serial and so leaves nothing pending. The origin travels in
        // scan_request.
        CM msg = envelope(CM::INTERRUPT_SCAN_REQUEST);
        msg.set_task_id(42);
        msg.set_token(kSecret);
        setOrigin(msg.mutable_scan_request());
        QTest::newRow("interruptScan with token")
            << Call([](FcIPCLink& l) { l.interruptScan(42, kSecret); }) << msg << QVariant();
        // Both rows share msg; the second only drops the token, because an empty token must not be
        // sent.
        msg.clear_token();
        QTest::newRow("interruptScan without token")
            << Call([](FcIPCLink& l) { l.interruptScan(42, ""); }) << msg << QVariant();
    }
    const QList<std::pair<nv::FileAction, CM::ClientMessageTag>> threatOps{
        {nv::FILE_ACTION_CURE, CM::CURE_THREAT_REQUEST},
        {nv::FILE_ACTION_QUARANTINE, CM::QUARANTINE_THREAT_REQUEST},
        {nv::FILE_ACTION_DELETE, CM::DELETE_THREAT_REQUEST},
        {nv::FILE_ACTION_IGNORE, CM::IGNORE_THREAT_REQUEST},
    };
    // Each direct threat action maps to its own request tag and leaves the threat id pending under
    // its serial.
    for (const auto& [action, tag] : threatOps) {
        CM msg = envelope(tag, 1);
        msg.set_threat_id(77);
        msg.set_token(kSecret);
        // addRow formats the tag's name into the row name, so each action gets its own row.
        QTest::addRow("neutralizeByAction %s", CM::ClientMessageTag_Name(tag).c_str())
            << Call([action = action](FcIPCLink& l) { l.neutralizeByAction(action, 77, kSecret); })
            << msg << QVariant(77);
    }
    {
        // REPORT would leave a known threat as it is, so it becomes IGNORE.
        const nv::LinuxGUIConfig config =
            configWithActions(nv::FILE_ACTION_REPORT, nv::FILE_ACTION_QUARANTINE);
        // With REPORT on the known-virus positions, the expected set alternates IGNORE and
        // QUARANTINE.
        CM msg = envelope(CM::NEUTRALIZE_THREAT_REQUEST, 1);
        msg.set_threat_id(8);
        setActions(msg.mutable_actions(), nv::FILE_ACTION_IGNORE, nv::FILE_ACTION_QUARANTINE);
        // cure_boot is expected set although the configuration says nothing about it.
        msg.mutable_actions()->set_cure_boot(true);
        QTest::newRow("neutralize by configuration")
            << Call([=](FcIPCLink& l) { l.neutralize(8, config, ""); }) << msg << QVariant(8);
    }
    {
        // Quarantine operations leave the entry id pending, decoded from UTF-8 to a QString.
        CM msg = envelope(CM::DELETE_QENTRY_REQUEST, 1);
        msg.set_entry_id("entry-\xc3\xa9");
        msg.set_chunk_id("chunk");
        msg.set_token(kSecret);
        QTest::newRow("delete quarantine entry") << Call([](FcIPCLink& l) {
            l.doActionWithQEntry(nv::QENTRY_ACTION_DELETE, {"entry-\xc3\xa9", "chunk"}, kSecret);
        }) << msg << QVariant(QString::fromUtf8("entry-é"));
        // The same entry and chunk with the other tag. An empty token means no token field.
        msg.set_tag(CM::RESTORE_QENTRY_REQUEST);
        msg.clear_token();
        QTest::newRow("restore quarantine entry in place") << Call([](FcIPCLink& l) {
            l.doActionWithQEntry(nv::QENTRY_ACTION_RESTORE, {"entry-\xc3\xa9", "chunk"}, "");
        }) << msg << QVariant(QString::fromUtf8("entry-é"));
        // A third parameter becomes restore_path.
        msg.set_restore_path(nonAscii.toStdString());
        msg.set_token(kSecret);
        QTest::newRow("restore quarantine entry elsewhere") << Call([=](FcIPCLink& l) {
            l.doActionWithQEntry(nv::QENTRY_ACTION_RESTORE,
                                 {"entry-\xc3\xa9", "chunk", nonAscii.toStdString()}, kSecret);
        }) << msg << QVariant(QString::fromUtf8("entry-é"));
        msg.clear_token();
        // restoryQEntry takes QStrings, so the chunk id and path reach the daemon as UTF-8 bytes,
        // and it sends no token.
        msg.set_chunk_id("chunk-\xc3\xbc");
        QTest::newRow("restoryQEntry") << Call([](FcIPCLink& l) {
            l.restoryQEntry(QString::fromUtf8("entry-é"), QString::fromUtf8("chunk-ü"),
                            QString::fromUtf8("/tmp/ü"));
        }) << msg << QVariant(QString::fromUtf8("entry-é"));
    }
    {
        CM msg = envelope(CM::LIST_DIR_REQUEST, 1);
        msg.set_path(nonAscii.toStdString());
        msg.set_token(kSecret);
        // A directory listing gets a serial but leaves no pending entry.
        QTest::newRow("listDir") << Call([](FcIPCLink& l) {
            l.listDir(QString::fromUtf8("/tmp/ü"), kSecret);
        }) << msg << QVariant();
    }
    {
        // Kind 2 scans the paths stored by requests(), with neither actions, limits nor comment.
        CM msg = envelope(CM::START_SCAN_REQUEST, 1);
        setOrigin(msg.mutable_scan_request());
        msg.mutable_scan_request()->add_included_path("/in/a");
        msg.mutable_scan_request()->add_included_path(nonAscii.toStdString());
        msg.mutable_scan_request()->add_excluded_path("/out");
        QTest::newRow("kind 2: scan of the stored paths")
            << Call([](FcIPCLink& l) { l.request(IPCLink::StartScan); }) << msg << QVariant();
    }
    {
        CM msg = envelope(CM::INTERRUPT_SCAN_REQUEST);
        // No task has started in this fixture, so the interruption names task 0.
        msg.set_task_id(0);
        setOrigin(msg.mutable_scan_request());
        QTest::newRow("kind 5: interruption of the current task")
            << Call([](FcIPCLink& l) { l.request(IPCLink::InterruptScan); }) << msg << QVariant();
    }
    {
        CM msg = envelope(CM::SUBSCRIBE_TO_SCAN_INFO, 1);
        fc::ScanInfoOptions* options = msg.mutable_info_options();
        options->set_report_clean(false);
        options->set_report_threats(true);
        options->set_report_errors(true);
        // Same content as the subscription requests() sends first, but under the next serial.
        options->set_progress_interval_ms(200);
        QTest::newRow("kind 6: scan information")
            << Call([](FcIPCLink& l) { l.request(IPCLink::SubscribeToScanInfo); }) << msg
            << QVariant();
    }
    const QList<std::pair<int, CM::ClientMessageTag>> storedThreatOps{
        {IPCLink::QuarantineThreat, CM::QUARANTINE_THREAT_REQUEST},
        {IPCLink::DeleteThreat, CM::DELETE_THREAT_REQUEST},
        {IPCLink::CureThreat, CM::CURE_THREAT_REQUEST},
    };
    for (const auto& [kind, tag] : storedThreatOps) {
        CM msg = envelope(tag, 1);
        // 5 is the current threat id that requests() stores.
        msg.set_threat_id(5);
        // Not recorded: an error reply to these is logged only.
        QTest::addRow("kind %d: %s of the current threat", kind,
                      CM::ClientMessageTag_Name(tag).c_str())
            << Call([kind = kind](FcIPCLink& l) { l.request(kind); }) << msg << QVariant();
    }
    // Subscriptions to threats and quarantine carry no serial.
    QTest::newRow("kind 10: threats")
        << Call([](FcIPCLink& l) { l.request(IPCLink::SubscribeToThreats); })
        << envelope(CM::SUBSCRIBE_TO_THREATS) << QVariant();
    QTest::newRow("kind 11: quarantine")
        << Call([](FcIPCLink& l) { l.request(IPCLink::SubscribeToQuarantine); })
        << envelope(CM::SUBSCRIBE_TO_QUARANTINE) << QVariant();
}

void TestFcIPCLink::requests()
{
    QFETCH(Call, call);
    QFETCH(fc::ClientMessage, expected);
    QFETCH(QVariant, pending);

    Fixture f;
    // Stored state that only the requests by kind may use.
    f.link.setIncludedPaths({"/in/a", QString::fromUtf8("/tmp/ü")});
    f.link.setExcludedPaths({"/out"});
    f.link.setCurrentThreatId(5);
    // Sent first, so every row's serial is counted from this one and one message is always read
    // before the row's own.
    f.link.request(IPCLink::SubscribeToScanInfo);
    call(f.link);

    const QList<fc::ClientMessage> sent = f.received(2);
    QCOMPARE(sent.size(), 2);
    const quint32 first = sent[0].serial();
    if (expected.has_serial()) {
        // An offset of 1 becomes the subscription's serial plus 1.
        expected.set_serial(first + expected.serial());
    }
    QCOMPARE(text(sent[1]), text(expected));
    QMap<quint32, QVariant> entries;
    if (pending.isValid()) {
        // Only the row's request can leave an entry; the subscription leaves none.
        entries.insert(first + 1, pending);
    }
    // The whole map is compared, so an extra or misplaced entry fails as well.
    QCOMPARE(f.link.pendingRequests(), entries);
}

// What the daemon is told to do with a finding is what the user chose: an action left unset must
// not become a cure, and a value newer than this build must not change on its way.
void TestFcIPCLink::actionsAsChosen_data()
{
    QTest::addColumn<bool>("autoApplying");
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("received");

    // Each category set, unset and newer in one row or another.
    const QStringList mixed{"QUARANTINE", "-", "99", "DELETE", "-", "-7", "CURE", "IGNORE"};
    // Each turn moves the first entry to the end. Shifts 0 to 2 put every category under a set, an
    // unset and a newer value in some row; shift 1 gives "-", "99", "DELETE", "-", "-7", "CURE",
    // "IGNORE", "QUARANTINE".
    for (int shift = 0; shift < 3; ++shift) {
        QStringList chosen = mixed;
        for (int turn = 0; turn < shift; ++turn) {
            chosen.move(0, chosen.size() - 1);
        }
        // When the actions are applied, the request must hold exactly what was chosen, newer
        // numbers included.
        QTest::addRow("applied, rotated by %d", shift) << true << chosen << chosen;
    }
    const QStringList none(kActionCategories, "-");
    QTest::newRow("applied, nothing chosen") << true << none << none;
    // Without auto_applying even unset and newer values come out as REPORT.
    QTest::newRow("not applied: only reported")
        << false << mixed << QStringList(kActionCategories, "REPORT");
}

void TestFcIPCLink::actionsAsChosen()
{
    QFETCH(bool, autoApplying);
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, received);

    Fixture f;
    const auto task = QSharedPointer<ScanTask>::create(ScanTask::CustomScan,
                                                       QStringList{"/norvo/a"}, false, false);
    // scan() returns true only once the request has been written.
    QVERIFY(f.link.scan(task, configChoosing(chosen, autoApplying), ""));
    const QList<fc::ClientMessage> sent = f.received(1);
    QCOMPARE(sent.size(), 1);
    // Read back in the same notation the row was written in, so a difference shows per category.
    QCOMPARE(actionsOf(sent[0].scan_request().actions()), received);
}

// The daemon judges a path, however long; the log shows no more of it than of any other name.
void TestFcIPCLink::longPathsSentWholeLoggedCut()
{
    // 6005 characters, longer than kMaxNameBytes; the path is ASCII, so characters and bytes count
    // alike.
    const QString included = "/srv/" + QString(6000, 'i');
    const std::string excluded = "/srv/" + std::string(6000, 'e');
    nv::LinuxGUIConfig config;
    config.mutable_excluded_path()->add_path(excluded);
    Fixture f;
    // The capture starts before the call, so it sees the scan's log line.
    LogCapture log;
    QVERIFY(f.link.scan(
        QSharedPointer<ScanTask>::create(ScanTask::CustomScan, QStringList{included}, false, false),
        config, ""));

    const QList<fc::ClientMessage> sent = f.received(1);
    QCOMPARE(sent.size(), 1);
    // The daemon gets both paths whole; only the log is cut.
    QCOMPARE(QString::fromStdString(sent[0].scan_request().included_path(0)), included);
    QCOMPARE(sent[0].scan_request().excluded_path(0), excluded);
    const QStringList lines = log.lines(QtDebugMsg).filter("Scan request:");
    QCOMPARE(lines.size(), 1);
    const QString mark = "... (name cut at 4096 bytes)";
    // left() counts characters, which equal bytes here because the path is ASCII.
    QVERIFY(lines[0].contains(included.left(kMaxNameBytes) + mark));
    QVERIFY(lines[0].contains(QString::fromStdString(excluded.substr(0, kMaxNameBytes)) + mark));
    // Two names cut to 4096 bytes, their marks and the rest of the request must stay under 12288
    // characters.
    QVERIFY(lines[0].size() < 3 * kMaxNameBytes);
}

void TestFcIPCLink::refusedCalls_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QStringList>("warnings");

    // The count in the text is the number of parameters actually passed.
    const QStringList tooFew{
        "Quarantine operation needs an entry id and a chunk id, got 1 parameters, nothing sent"};
    QTest::newRow("quarantine delete with one parameter") << Call([](FcIPCLink& l) {
        l.doActionWithQEntry(nv::QENTRY_ACTION_DELETE, {"entry"}, kSecret);
    }) << tooFew;
    QTest::newRow("quarantine restore without parameters")
        << Call([](FcIPCLink& l) { l.doActionWithQEntry(nv::QENTRY_ACTION_RESTORE, {}, ""); })
        << QStringList{"Quarantine operation needs an entry id and a chunk id, got 0 parameters, "
                       "nothing sent"};
    // Rescan and cure have no request, and the warning names the action by its numeric value.
    QTest::newRow("quarantine rescan") << Call([](FcIPCLink& l) {
        l.doActionWithQEntry(nv::QENTRY_ACTION_RESCAN, {"entry", "chunk"}, "");
    }) << QStringList{"Quarantine action 3 has no request, nothing sent"};
    QTest::newRow("quarantine cure") << Call([](FcIPCLink& l) {
        l.doActionWithQEntry(nv::QENTRY_ACTION_CURE, {"entry", "chunk"}, "");
    }) << QStringList{"Quarantine action 4 has no request, nothing sent"};
    // REPORT asks nothing of the daemon, so neutralizeByAction sends nothing for it.
    QTest::newRow("threat report")
        << Call([](FcIPCLink& l) { l.neutralizeByAction(nv::FILE_ACTION_REPORT, 5, kSecret); })
        << QStringList{"Threat action 4 has no request, nothing sent"};
    // A null task pointer is refused before anything is built.
    QTest::newRow("scan without task")
        << Call([](FcIPCLink& l) { l.scan({}, nv::LinuxGUIConfig(), ""); })
        << QStringList{"Scan request without a task, nothing sent"};
    // These kinds send nothing and also log no warning, so their expected list is empty.
    for (int kind : {0, 1, 3, 4, 12}) {
        QTest::addRow("kind %d has nothing to send", kind)
            << Call([kind](FcIPCLink& l) { l.request(kind); }) << QStringList();
    }
}

void TestFcIPCLink::refusedCalls()
{
    QFETCH(Call, call);
    QFETCH(QStringList, warnings);

    Fixture f;
    LogCapture log;
    call(f.link);
    // Exactly the listed warnings, in order; extra ones fail too.
    QCOMPARE(log.lines(QtWarningMsg), warnings);
    // A refused call must not leave an entry that a later reply could settle.
    QVERIFY(f.link.pendingRequests().isEmpty());
    // A request that went out would reach the peer before this one.
    f.link.request(IPCLink::SubscribeToThreats);
    const QList<fc::ClientMessage> sent = f.received(1);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].tag(), fc::ClientMessage::SUBSCRIBE_TO_THREATS);
    // After the subscription nothing else waits at the peer, so the refused call wrote no bytes at
    // all.
    QCOMPARE(f.pair.peer()->bytesAvailable(), qint64(0));
}

void TestFcIPCLink::tokenNeverLogged_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<bool>("withToken");

    const auto task = QSharedPointer<ScanTask>::create(ScanTask::CustomScan,
                                                       QStringList{"/norvo/a"}, false, false);
    // A scan logs one line starting with "Scan request:". A listing logs its request with no
    // prefix.
    QTest::newRow("scan with token")
        << Call([=](FcIPCLink& l) { l.scan(task, nv::LinuxGUIConfig(), kSecret); })
        << QByteArray("Scan request:") << true;
    QTest::newRow("scan without token")
        << Call([=](FcIPCLink& l) { l.scan(task, nv::LinuxGUIConfig(), ""); })
        << QByteArray("Scan request:") << false;
    QTest::newRow("listDir with token")
        << Call([](FcIPCLink& l) { l.listDir("/srv", kSecret); }) << QByteArray() << true;
}

void TestFcIPCLink::tokenNeverLogged()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, prefix);
    QFETCH(bool, withToken);

    Fixture f;
    LogCapture log;
    call(f.link);
    const QList<fc::ClientMessage> sent = f.received(1);
    QCOMPARE(sent.size(), 1);
    // The token goes to the daemon when one is given, and there is no token field when none is.
    QCOMPARE(sent[0].has_token(), withToken);
    if (withToken) {
        QCOMPARE(sent[0].token(), kSecret);
    }
    const QStringList lines = log.lines(QtDebugMsg);
    QCOMPARE(lines.size(), 1);
    // The whole line must equal the request's debug text with the token replaced by "<redacted>".
    QCOMPARE(lines[0], requestLine(prefix.isEmpty() ? nullptr : prefix.constData(), sent[0]));
    QVERIFY(!lines[0].contains(QString::fromStdString(kSecret)));
    // The placeholder appears exactly when a token was sent.
    QCOMPARE(lines[0].contains("<redacted>"), withToken);
}

void TestFcIPCLink::enumerateDisks()
{
    Fixture f;
    // enumerateDisks() waits up to this many milliseconds for its reply, so the unanswered call
    // below returns quickly.
    f.link.setWaitMs(50);
    // No reply within the wait gives an empty list.
    QVERIFY(f.link.enumerateDisks().isEmpty());
    const QList<fc::ClientMessage> sent = f.received(1);
    QCOMPARE(sent.size(), 1);
    // The request carries no serial.
    QCOMPARE(text(sent[0]), text(envelope(fc::ClientMessage::ENUMERATE_DISKS_REQUEST)));

    // The answer is already on its way when the request goes out: the call blocks the only
    // thread there is.
    f.pair.peer()->write(frameOf(disksReply({disk("/dev/sda"), disk("/dev/sdb")})));
    // Flushed so the bytes are at the client before the blocking call starts.
    f.pair.peer()->flush();
    // This call sends a second request, which the test leaves unread.
    const QList<nv::Disk> disks = f.link.enumerateDisks();
    QCOMPARE(disks.size(), 2);
    QCOMPARE(disks[1].dev_path(), "/dev/sdb");
}

// A receiver may wait for a reply from inside a signal: the frame read then must not disturb the
// one whose entries are still being delivered.
void TestFcIPCLink::replyReadInsideASignal()
{
    // The nested read happens inside the newScanInfo handler for the first entry of a two-entry
    // frame.
    Fixture f;
    bool nested = false;
    QObject::connect(&f.link, &FcIPCLink::newScanInfo, [&](const fc::ScanInfo& info) {
        // Runs once, and only for task 12, so the handler does not read again when task 13 is
        // reported.
        if (info.task_id() != 12 || nested) {
            return;
        }
        nested = true;
        f.pair.peer()->write(frameOf(disksReply({disk("/dev/sda")})));
        f.pair.peer()->flush();
        // Reads the disk reply while the link is still delivering the scan-info frame.
        QCOMPARE(f.link.enumerateDisks().size(), 1);
    });
    fc::ScanInfo second = progressed(info(13, fc::SCAN_STATE_RUNNING), true, 8, 3, "/other");
    f.deliver(frameOf(infos({info(12, fc::SCAN_STATE_RUNNING), second})));
    QVERIFY(nested);
    // Task 13 is still reported after the nested read, and the disk reply adds no signal.
    QCOMPARE(f.emitted, (QStringList{"newScanInfo(12)", "newScanInfo(13)"}));
}

// The fixture has a threat operation (threat 5) and a quarantine operation ("entry") pending;
// `left` names the ones still pending afterwards.
void TestFcIPCLink::dispatch_data()
{
    // The serials of the two operations dispatch() sets up are passed to each script, so a reply
    // can name them.
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("debug");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("disks");

    using SM = fc::ServerMessage;
    // For rows whose frames do not depend on the serials.
    const auto fixed = [](QByteArray bytes) {
        return Script([=](quint32, quint32) { return bytes; });
    };
    // Both operations still pending, the expectation for rows that settle neither.
    const QStringList both{"threat", "quarantine"};
    const QString unrecognized = "Unrecognized message from norvo-filecheck";

    // The debug line names the task id, and the signal follows.
    QTest::newRow("START_SCAN_RESPONSE")
        << fixed(frameOf(started(12)))
        << QStringList{filecheck("START_SCAN_RESPONSE (task id = 12)")} << QStringList()
        << QStringList{"scanIsStarted(12)"} << both << QStringList();
    {
        SM msg = failed(reply(SM::INTERRUPT_SCAN_RESPONSE), nv::EC_NOT_READY);
        msg.set_task_id(7);
        // An error reply still ends in scanIsInterrupted, emitted after interruptFailed.
        QTest::newRow("INTERRUPT_SCAN_RESPONSE with an error")
            << fixed(frameOf(msg))
            << QStringList{filecheck("INTERRUPT_SCAN_RESPONSE (task id = 7)")} << QStringList()
            << QStringList{QStringLiteral("interruptFailed(7,%1)").arg(nv::EC_NOT_READY),
                           "scanIsInterrupted(7)"}
            << both << QStringList();
    }
    // The link has started no scan here, so an ended entry brings no finished() and each entry
    // gives one signal, in frame order.
    QTest::newRow("three infos in order")
        << fixed(frameOf(infos({info(3, fc::SCAN_STATE_RUNNING), info(1, fc::SCAN_STATE_PENDING),
                                ended(2, nv::EC_OK)})))
        << QStringList() << QStringList()
        << QStringList{"newScanInfo(3)", "newScanInfo(1)", "newScanInfo(2)"} << both
        << QStringList();
    {
        SM msg = answer(SM::LIST_DIR_RESPONSE, 9);
        fc::DirEntry* entry = msg.add_direntry();
        entry->set_name("sub");
        entry->set_is_directory(true);
        entry = msg.add_direntry();
        entry->set_name("file");
        entry->set_is_directory(false);
        // Serial 9 was never recorded, yet the entries are passed on with it.
        QTest::newRow("LIST_DIR_RESPONSE with entries")
            << fixed(frameOf(msg)) << QStringList{filecheck("LIST_DIR_RESPONSE")} << QStringList()
            << QStringList{"dirEntryListReceived(9,sub/ file)"} << both << QStringList();
        // With an error the entries are not passed on. The code appears as its number in both the
        // debug line and the signal.
        QTest::newRow("LIST_DIR_RESPONSE with entries and error")
            << fixed(frameOf(failed(msg, nv::EC_NOT_A_DIRECTORY)))
            << QStringList{filecheck("LIST_DIR_RESPONSE"), "LIST_DIR_RESPONSE error: 25"}
            << QStringList() << QStringList{"dirEntryListError(9,25)"} << both << QStringList();
    }
    {
        SM msg = reply(SM::THREATS_NOTIFICATION);
        *msg.add_threats() = threat(4);
        // The whole notification is passed on unchanged.
        QTest::newRow("THREATS_NOTIFICATION")
            << fixed(frameOf(msg)) << QStringList{filecheck("THREATS_NOTIFICATION")}
            << QStringList()
            << QStringList{"threatsDetected(" + QString::fromStdString(msg.ShortDebugString()) +
                           ")"}
            << both << QStringList();
    }
    {
        SM msg = reply(SM::QUARANTINE_NOTIFICATION);
        msg.add_removed_chunks("chunk");
        QTest::newRow("QUARANTINE_NOTIFICATION")
            << fixed(frameOf(msg)) << QStringList{filecheck("QUARANTINE_NOTIFICATION")}
            << QStringList()
            << QStringList{"quarantineUpdated(" + QString::fromStdString(msg.ShortDebugString()) +
                           ")"}
            << both << QStringList();
    }
    const QString threatsOp = filecheck("THREATS_OP_RESPONSE");
    const QString quarantineOp = filecheck("QUARANTINE_OP_RESPONSE");
    // Success removes the threat entry and emits nothing.
    QTest::newRow("THREATS_OP_RESPONSE success settles silently")
        << Script([](quint32 t, quint32) { return frameOf(answer(SM::THREATS_OP_RESPONSE, t)); })
        << QStringList{threatsOp} << QStringList() << QStringList() << QStringList{"quarantine"}
        << QStringList();
    QTest::newRow("THREATS_OP_RESPONSE error, repeated")
        << Script([](quint32 t, quint32) {
               // The same error twice. The first reply finds the pending entry and reports threat
               // 5; the second finds it gone and emits nothing.
               const SM msg = failed(answer(SM::THREATS_OP_RESPONSE, t), nv::EC_PERMISSION_DENIED);
               return frameOf(msg) + frameOf(msg);
           })
        << QStringList{threatsOp, threatsOp} << QStringList() << QStringList{"threatOpError(5,24)"}
        << QStringList{"quarantine"} << QStringList();
    // The error is reported with the pending entry id, and only that entry is removed.
    QTest::newRow("QUARANTINE_OP_RESPONSE error") << Script([](quint32, quint32 q) {
        return frameOf(failed(answer(SM::QUARANTINE_OP_RESPONSE, q), nv::EC_IO_ERROR));
    }) << QStringList{quarantineOp} << QStringList()
                                                  << QStringList{"quarantineOpError(entry,22)"}
                                                  << QStringList{"threat"} << QStringList();
    QTest::newRow("op errors for serials never recorded") << Script([](quint32 t, quint32 q) {
        // 1000 above both serials, a serial no request used. Such replies are logged but emit
        // nothing and leave both entries.
        const quint32 unknown = qMax(t, q) + 1000;
        return frameOf(failed(answer(SM::QUARANTINE_OP_RESPONSE, unknown), nv::EC_IO_ERROR)) +
               frameOf(failed(answer(SM::THREATS_OP_RESPONSE, unknown), nv::EC_IO_ERROR));
    }) << QStringList{quarantineOp, threatsOp} << QStringList()
                                                          << QStringList() << both << QStringList();
    const QString disksLine = filecheck("ENUMERATE_DISKS_RESPONSE");
    // Each reply replaces the stored list, so only the last one's disks remain.
    QTest::newRow("ENUMERATE_DISKS_RESPONSE replaces the disks")
        << fixed(frameOf(disksReply({disk("/dev/sda")})) +
                 frameOf(disksReply({disk("/dev/sdb"), disk("/dev/sdc")})))
        << QStringList{disksLine, disksLine} << QStringList() << QStringList() << both
        << QStringList{"/dev/sdb", "/dev/sdc"};
    // An empty reply clears the list.
    QTest::newRow("ENUMERATE_DISKS_RESPONSE empty")
        << fixed(frameOf(disksReply({disk("/dev/sda")})) + frameOf(disksReply({})))
        << QStringList{disksLine, disksLine} << QStringList() << QStringList() << both
        << QStringList();
    // These tags get a warning, no debug line and no signal.
    QTest::newRow("QUARANTINE_UNSUBSCRIBED")
        << fixed(frameOf(reply(SM::QUARANTINE_UNSUBSCRIBED))) << QStringList()
        << QStringList{unrecognized} << QStringList() << both << QStringList();
    QTest::newRow("FLOW_ALARM") << fixed(frameOf(reply(SM::FLOW_ALARM))) << QStringList()
                                << QStringList{unrecognized} << QStringList() << both
                                << QStringList();
    // A frame that does not parse is dropped with its size, and the frames around it are still
    // handled.
    QTest::newRow("malformed frame between good ones")
        << fixed(frameOf(started(1)) + frameOf(QByteArray("\xff\xff\xff")) + frameOf(started(2)))
        << QStringList{filecheck("START_SCAN_RESPONSE (task id = 1)"),
                       filecheck("START_SCAN_RESPONSE (task id = 2)")}
        << QStringList{"Malformed message of 3 bytes from norvo-filecheck dropped"}
        << QStringList{"scanIsStarted(1)", "scanIsStarted(2)"} << both << QStringList();
    {
        // Well-formed bytes without the required tag, and a tag that came after this build.
        SM untagged;
        untagged.set_serial(5);
        // The untagged message is dropped as malformed. The second frame parses, but its tag is
        // one this build does not handle, so it gets the unrecognized warning.
        QTest::newRow("message without a known tag")
            << fixed(frameOf(QByteArray::fromStdString(untagged.SerializePartialAsString())) +
                     frameOf(QByteArray("\x08\x63", 2)))
            << QStringList()
            << QStringList{"Malformed message of 2 bytes from norvo-filecheck dropped",
                           unrecognized}
            << QStringList() << both << QStringList();
    }
}

void TestFcIPCLink::dispatch()
{
    QFETCH(Script, script);
    QFETCH(QStringList, debug);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, emitted);
    QFETCH(QStringList, left);
    QFETCH(QStringList, disks);

    Fixture f;
    // A threat and a quarantine operation are left pending before each row's replies.
    f.link.neutralizeByAction(nv::FILE_ACTION_DELETE, 5, "");
    f.link.doActionWithQEntry(nv::QENTRY_ACTION_DELETE, {"entry", "chunk"}, "");
    // Their serials are read back, so the script can answer them.
    const QList<fc::ClientMessage> sent = f.received(2);
    QCOMPARE(sent.size(), 2);
    const quint32 threatSerial = sent[0].serial();
    const quint32 quarantineSerial = sent[1].serial();

    // Started after the setup requests, so their log lines are not counted.
    LogCapture log;
    f.deliver(script(threatSerial, quarantineSerial));
    QCOMPARE(log.lines(QtDebugMsg), debug);
    QCOMPARE(log.lines(QtWarningMsg), warnings);
    QCOMPARE(f.emitted, emitted);
    QStringList pending;
    // Each remaining serial is named by the operation it belongs to; any other serial would show
    // as "other".
    for (quint32 serial : f.link.pendingRequests().keys()) {
        pending << (serial == threatSerial       ? "threat"
                    : serial == quarantineSerial ? "quarantine"
                                                 : "other");
    }
    QCOMPARE(pending, left);
    QStringList devices;
    // The disks stored from the last ENUMERATE_DISKS_RESPONSE.
    for (const nv::Disk& d : f.link.disks()) {
        devices << QString::fromStdString(d.dev_path());
    }
    QCOMPARE(devices, disks);
}

// How the link reports the end of its scan to its owner. Which entries belong to the scan is
// tst_scantracker's table; this one is about the signals and the connection.
void TestFcIPCLink::scanEnd_data()
{
    // taskId is the link's current task afterwards, and finished() in emitted also decides
    // scanSummary().finished.
    QTest::addColumn<bool>("scanRequested");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<int>("taskId");

    using SM = fc::ServerMessage;
    const auto running = [](quint32 task) { return info(task, fc::SCAN_STATE_RUNNING); };
    const QString lost =
        QStringLiteral("connectionLost(%1)").arg(int(QLocalSocket::PeerClosedError));
    // Entries of tasks 13 and 14 are reported but do not end anything. The canceled end of 12
    // does, and finished() comes after every entry of that frame.
    QTest::newRow("our task finishes")
        << true
        << frames({started(12), infos({running(12)}),
                   infos({ended(13, nv::EC_OK), ended(12, nv::EC_CANCELED), running(14)})})
        << false << QStringList{"scanIsStarted(12)", "newScanInfo(12)", "newScanInfo(13)",
                                "newScanInfo(12)",   "newScanInfo(14)", "finished()"}
        << 12;
    // The end of 12 is held until the start answer names 12, so finished() follows scanIsStarted.
    QTest::newRow("our task finishes before the answer names it")
        << true << frames({infos({ended(12, nv::EC_OK)}), started(12)}) << false
        << QStringList{"newScanInfo(12)", "scanIsStarted(12)", "finished()"} << 12;
    // Without a request of its own the link adopts no task, so the end of 12 brings no finished()
    // and the current task stays 0.
    QTest::newRow("start response to somebody else's request")
        << false << frames({started(12), infos({ended(12, nv::EC_OK)})}) << false
        << QStringList{"scanIsStarted(12)", "newScanInfo(12)"} << 0;
    // A refused start still emits scanIsStarted with task 0, then refused. The later ended(0) is
    // not taken as the end of this scan.
    QTest::newRow("start refused")
        << true
        << frames({failed(reply(SM::START_SCAN_RESPONSE), nv::EC_NOT_READY),
                   infos({ended(0, nv::EC_OK)})})
        << false
        << QStringList{"scanIsStarted(0)", QStringLiteral("refused(%1)").arg(nv::EC_NOT_READY),
                       "newScanInfo(0)"}
        << 0;
    {
        // These four bytes are read as the next frame's length, one over the bound, and the link
        // drops the connection.
        const quint32 overBound = IPCLink::kMaxFrameBytes + 1;
        QTest::newRow("frame over the bound")
            << true
            << frames({started(12)}) +
                   QByteArray(reinterpret_cast<const char*>(&overBound), sizeof overBound)
            << false
            << QStringList{"scanIsStarted(12)", QStringLiteral("connectionLost(%1)")
                                                    .arg(int(QLocalSocket::DatagramTooLargeError))}
            << 12;
    }
    // Losing the connection emits connectionLost whether or not a scan was requested or had ended.
    QTest::newRow("connection lost while waiting for the start")
        << true << QByteArray() << true << QStringList{lost} << 0;
    QTest::newRow("connection lost while scanning")
        << true << frames({started(12)}) << true << QStringList{"scanIsStarted(12)", lost} << 12;
    QTest::newRow("connection lost without a scan")
        << false << QByteArray() << true << QStringList{lost} << 0;
    QTest::newRow("connection lost after the scan ended")
        << true << frames({started(12), infos({ended(12, nv::EC_OK)})}) << true
        << QStringList{"scanIsStarted(12)", "newScanInfo(12)", "finished()", lost} << 12;
}

void TestFcIPCLink::scanEnd()
{
    QFETCH(bool, scanRequested);
    QFETCH(QByteArray, replies);
    QFETCH(bool, peerCloses);
    QFETCH(QStringList, emitted);
    QFETCH(int, taskId);

    Fixture f;
    if (scanRequested) {
        QVERIFY(f.link.scan(QSharedPointer<ScanTask>::create(ScanTask::CustomScan,
                                                             QStringList{"/srv"}, false, false),
                            nv::LinuxGUIConfig(), ""));
        // Reads the scan request off the peer, so later rows see only what follows.
        QCOMPARE(f.received(1).size(), 1);
    }
    if (!replies.isEmpty()) {
        f.deliver(replies);
    }
    LogCapture log;
    if (peerCloses) {
        // abort() closes the peer at once; QTRY_COMPARE runs the event loop until the client
        // notices.
        f.pair.peer()->abort();
        QTRY_COMPARE(f.pair.client()->state(), QLocalSocket::UnconnectedState);
        // Exactly one warning, carrying the socket error as a number.
        QCOMPARE(log.lines(QtWarningMsg), QStringList{"Filecheck socket error: 1"});
    }
    QCOMPARE(f.emitted, emitted);
    QCOMPARE(f.link.currentTaskId(), taskId);
    // The summary counts as finished exactly when finished() was emitted.
    QCOMPARE(f.link.scanSummary().finished, emitted.contains("finished()"));
}

// Values of a daemon newer than this build: the frame is used, each field as far as it is known;
// a frame that lacks anything but such a value is still dropped.
void TestFcIPCLink::newerDaemonValues_data()
{
    // replies is delivered after the answer that names task 12, so any entry for 12 belongs to
    // this scan.
    QTest::addColumn<QByteArray>("replies"); // after the answer that names task 12
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("finalStatus"); // -1: none

    // The size in the warning excludes the frame's four-byte prefix, which is why rows pass
    // frame.size() - 4.
    const QString dropped = QStringLiteral("Malformed message of %1 bytes from norvo-filecheck "
                                           "dropped");
    const QStringList news{"newScanInfo(12)"};
    {
        fc::ScanInfo last = info(12, fc::SCAN_STATE_FINISHED);
        last.mutable_result()->set_stop_time(2);
        // The result holds its stop time but only an unknown final status.
        setNewerValue(last.mutable_result(), fc::ScanResult::kFinalStatusFieldNumber, 9999);
        // Still the end of the scan, and the unknown status is kept as its number.
        QTest::newRow("final status")
            << partialFrame(infos({last})) << QStringList{"newScanInfo(12)", "finished()"}
            << QStringList() << int(fc::SCAN_STATE_FINISHED) << 9999;
    }
    {
        fc::ScanInfo entry = info(12, fc::SCAN_STATE_RUNNING);
        // Cleared first, so the serialized entry holds only the unknown state.
        entry.clear_state();
        setNewerValue(&entry, fc::ScanInfo::kStateFieldNumber, 77);
        // An unknown state is kept as 77 and not taken as the end, so there is no finished() and
        // no final status.
        QTest::newRow("state: not the end")
            << partialFrame(infos({entry})) << news << QStringList() << 77 << -1;
    }
    {
        fc::ScanInfo entry = info(12, fc::SCAN_STATE_RUNNING, 1);
        nv::FileOperation* done = entry.mutable_threat(0)->add_history();
        done->set_action_time(1);
        // A history entry whose action and result are both unknown. The threat is still reported
        // through threatFound.
        setNewerValue(done, nv::FileOperation::kActionFieldNumber, 40);
        setNewerValue(done, nv::FileOperation::kResultFieldNumber, 500);
        QTest::newRow("threat operation")
            << partialFrame(infos({entry})) << QStringList{"newScanInfo(12)", "threatFound(1)"}
            << QStringList() << int(fc::SCAN_STATE_RUNNING) << -1;
    }
    {
        // The task id is a plain number: its absence is no newer value.
        fc::ScanInfo entry = info(12, fc::SCAN_STATE_FINISHED);
        // Nothing stands in for a missing task id, so this frame is dropped.
        entry.clear_task_id();
        entry.mutable_result()->set_stop_time(2);
        setNewerValue(entry.mutable_result(), fc::ScanResult::kFinalStatusFieldNumber, 9999);
        const QByteArray frame = partialFrame(infos({entry}));
        // The dropped frame changes nothing, so the summary keeps the pending state it has after
        // the start answer.
        QTest::newRow("newer value beside a missing number")
            << frame << QStringList() << QStringList{dropped.arg(frame.size() - 4)}
            << int(fc::SCAN_STATE_PENDING) << -1;
    }
    {
        fc::ScanInfo entry = info(12, fc::SCAN_STATE_FINISHED);
        entry.mutable_result()->set_stop_time(2);
        // A finished result without a final status is dropped rather than taken as an end.
        const QByteArray frame = partialFrame(infos({entry}));
        QTest::newRow("missing final status")
            << frame << QStringList() << QStringList{dropped.arg(frame.size() - 4)}
            << int(fc::SCAN_STATE_PENDING) << -1;
    }
}

void TestFcIPCLink::newerDaemonValues()
{
    QFETCH(QByteArray, replies);
    QFETCH(QStringList, emitted);
    QFETCH(QStringList, warnings);
    QFETCH(int, state);
    QFETCH(int, finalStatus);

    Fixture f;
    // The Fixture does not record threatFound, so it is connected here.
    QObject::connect(&f.link, &FcIPCLink::threatFound, [&f](const nv::FileThreat& t) {
        f.emitted << QStringLiteral("threatFound(%1)").arg(t.threat_id());
    });
    f.link.scan(QSharedPointer<ScanTask>::create(ScanTask::FullScan), nv::LinuxGUIConfig(), "");
    // The start answer makes 12 the current task before the row's replies arrive.
    f.deliver(frameOf(started(12)));
    // Cleared so only the row's replies count.
    f.emitted.clear();
    LogCapture log;
    f.deliver(replies);
    QCOMPARE(f.emitted, emitted);
    QCOMPARE(log.lines(QtWarningMsg), warnings);
    const FcIPCLink::ScanSummary& s = f.link.scanSummary();
    QCOMPARE(int(s.state), state);
    // A missing final status is compared as -1.
    QCOMPARE(s.finalStatus ? int(*s.finalStatus) : -1, finalStatus);
}

// A daemon that went away before the run wrote to it: the write fails, and the link says so
// instead of reporting a request that went nowhere as sent.
void TestFcIPCLink::writeIntoAClosedConnection()
{
    Fixture f;
    // Without the sleep, the client socket has not yet seen the close through its events; the
    // failure shows up when the link writes.
    f.pair.peer()->abort();
    // Without letting the client's events run: it is the write that finds the peer gone.
    QThread::msleep(20);
    LogCapture log;
    // The failed write makes scan() return false and emit connectionLost with PeerClosedError.
    const bool sent =
        f.link.scan(QSharedPointer<ScanTask>::create(ScanTask::FullScan), nv::LinuxGUIConfig(), "");
    QVERIFY(!sent);
    QCOMPARE(
        f.emitted,
        QStringList{QStringLiteral("connectionLost(%1)").arg(int(QLocalSocket::PeerClosedError))});
}

void TestFcIPCLink::summaryFollowsOurTask()
{
    Fixture f;
    // Counts finished() separately from the fixture's list, so the test can check that it fires
    // only once.
    QSignalSpy finished(&f.link, &FcIPCLink::finished);
    f.link.scan(QSharedPointer<ScanTask>::create(ScanTask::FullScan), nv::LinuxGUIConfig(), "");
    // Entries for tasks 12 and 13 arrive in one frame. The summary must take only task 12's
    // numbers.
    f.deliver(frames(
        {started(12),
         infos({progressed(info(12, fc::SCAN_STATE_RUNNING, 2), false, 10, 4, "/data/\xc3\xbc"),
                progressed(info(13, fc::SCAN_STATE_RUNNING, 5), true, 99, 98, "/other")})}));

    FcIPCLink::ScanSummary s = f.link.scanSummary();
    // 12 is the task named by the start answer.
    QCOMPARE(s.taskId, 12u);
    QCOMPARE(s.state, fc::SCAN_STATE_RUNNING);
    QCOMPARE(s.traverseDone, false);
    QCOMPARE(s.filesToScan, 10u);
    QCOMPARE(s.filesScanned, 4u);
    // scanning_now arrives as UTF-8 bytes and is decoded into the summary.
    QCOMPARE(s.scanningNow, QString::fromUtf8("/data/ü"));
    // Two threats from task 12; the five in task 13's entry are not counted.
    QCOMPARE(s.threatsFound, 2u);
    QCOMPARE(s.finished, false);
    QCOMPARE(finished.size(), 0);

    // The task that the link started is the one an interruption by kind names.
    f.link.request(IPCLink::InterruptScan);
    // The scan request comes first, then the interruption.
    const QList<fc::ClientMessage> sent = f.received(2);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[1].tag(), fc::ClientMessage::INTERRUPT_SCAN_REQUEST);
    // The interruption by kind names the link's current task rather than 0.
    QCOMPARE(sent[1].task_id(), 12u);

    // Fully scanned, an empty scanning_now, and threat 1 again.
    fc::ScanInfo last = progressed(info(12, fc::SCAN_STATE_FINISHED, 1), true, 10, 10, "");
    last.mutable_result()->set_stop_time(3);
    last.mutable_result()->set_final_status(nv::EC_INTERRUPTED_BY_USER);
    // The final entry updates every summary field and ends the scan.
    f.deliver(frameOf(infos({last})));

    s = f.link.scanSummary();
    QCOMPARE(s.state, fc::SCAN_STATE_FINISHED);
    QCOMPARE(s.traverseDone, true);
    QCOMPARE(s.filesScanned, 10u);
    // An empty scanning_now clears the current file.
    QCOMPARE(s.scanningNow, QString());
    // Threat 1 of the last entry was reported before: counted once.
    QCOMPARE(s.threatsFound, 2u);
    QCOMPARE(s.finished, true);
    // finalStatus is an optional, so it is checked with QVERIFY instead of QCOMPARE.
    QVERIFY(s.finalStatus == nv::EC_INTERRUPTED_BY_USER);
    // One finished() for the whole scan.
    QCOMPARE(finished.size(), 1);
}

QTEST_GUILESS_MAIN(TestFcIPCLink)
#include "tst_fcipclink.moc"
