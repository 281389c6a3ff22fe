/*
 * Tests how DaemonConnector reaches a daemon's local socket. It covers a daemon already listening,
 * one that never appears, and one that starts listening partway through the wait. It also checks
 * that a stop signal ends a long wait early, and that a peer with foreign credentials is refused.
 * Each case checks the returned Result, the socket's state, the `failed` signal and the exact info
 * and warning lines logged.
 */
#include "DaemonConnector.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

class TestDaemonConnector : public QObject
{
    Q_OBJECT

private slots:
    void connect_data();
    void connect();
    void stopEndsTheWaitAtOnce();
    void untrustedPeerIsCutOff();
};

namespace {

// A daemon that starts listening later, as after a boot. Connections wait in its backlog:
// connecting needs no accept.
class LateListener
{
public:
    // Binding and listening happen on a background thread after `afterMs`, so the socket path does
    // not exist when the connector first tries it.
    LateListener(const QString& path, int afterMs)
    {
        m_thread = std::thread([this, path, afterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
            m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            qstrncpy(address.sun_path, QFile::encodeName(path).constData(),
                     sizeof(address.sun_path));
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            ::listen(m_fd, 4);
        });
    }
    // Joining first means `m_fd` has been set by the thread before it is closed; the destructor
    // therefore blocks until the delayed listen has happened.
    ~LateListener()
    {
        m_thread.join();
        ::close(m_fd);
    }

private:
    std::thread m_thread;
    // Stays -1 until the thread creates the socket.
    int m_fd = -1;
};

// A negative `listensAfterMs` means that neither a QLocalServer nor a LateListener is started, so
// nothing ever listens at the path.
constexpr int kNoDaemon = -1;

} // namespace

void TestDaemonConnector::connect_data()
{
    QTest::addColumn<int>("listensAfterMs");
    QTest::addColumn<int>("daemonWaitMs");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("lines");

    // `<path>` is a placeholder, since the temporary path is only known when the row runs. The
    // expected lines give 5000 ms as 5 s and 1200 ms as 2 s, so the seconds in the message are
    // rounded up.
    const QString waits = QStringLiteral(
        "ConfigD is not listening at \"<path>\" yet, the run waits up to %1 s for it");
    // With no daemon wait, a failure logs only the warning and no info lines.
    QTest::newRow("listening") << 0 << 0 << true << QStringList();
    QTest::newRow("nothing listens, no daemon wait") << kNoDaemon << 0 << false << QStringList();
    QTest::newRow("listens within the wait")
        << 300 << 5000 << true
        << QStringList{waits.arg(5), QStringLiteral("ConfigD is listening now, the run goes on")};
    QTest::newRow("does not appear within the wait")
        << kNoDaemon << 1200 << false
        << QStringList{waits.arg(2), QStringLiteral("ConfigD did not appear within 2 s")};
}

void TestDaemonConnector::connect()
{
    QFETCH(int, listensAfterMs);
    QFETCH(int, daemonWaitMs);
    QFETCH(bool, connected);
    QFETCH(QStringList, lines);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("public.sock"));
    QLocalServer listening;
    std::optional<LateListener> late;
    if (listensAfterMs == 0) {
        QVERIFY(listening.listen(path));
    } else if (listensAfterMs > 0) {
        late.emplace(path, listensAfterMs);
    }
    // Each attempt is given 200 ms. The daemon wait is the total time the connector keeps retrying
    // before it gives up.
    DaemonConnector connector;
    connector.setWaitMs(200);
    connector.setDaemonWait(daemonWaitMs);
    QLocalSocket socket;
    QSignalSpy errors(&socket, &QLocalSocket::errorOccurred);
    QSignalSpy failures(&connector, &DaemonConnector::failed);
    LogCapture log;

    const DaemonConnector::Result result =
        connector.connect(socket, path, QStringLiteral("ConfigD"));

    QCOMPARE(result == DaemonConnector::Result::Connected, connected);
    QCOMPARE(socket.state() == QLocalSocket::ConnectedState, connected);
    QStringList expected;
    for (const QString& line : lines) {
        // Substitutes the real socket path into each expected line.
        expected << QString(line).replace(QLatin1String("<path>"), path);
    }
    QCOMPARE(log.lines(QtInfoMsg), expected);
    // The failure reaches the caller once, after the last attempt, and then in words; the
    // socket's receivers, which take its errors for a lost connection, hear nothing of it.
    QCOMPARE(errors.count(), 0);
    QCOMPARE(failures.count(), connected ? 0 : 1);
    if (!connected) {
        // The signal carries the socket it failed on and the last error, which for a path that
        // never appears is ServerNotFoundError.
        QCOMPARE(failures.first().at(0).value<QLocalSocket*>(), &socket);
        QCOMPARE(failures.first().at(1).value<QLocalSocket::LocalSocketError>(),
                 QLocalSocket::ServerNotFoundError);
    }
    QCOMPARE(log.lines(QtWarningMsg),
             connected ? QStringList()
                       : QStringList{QStringLiteral("Cannot connect to ConfigD at \"%1\": no such "
                                                    "socket")
                                         .arg(path)});
}

void TestDaemonConnector::stopEndsTheWaitAtOnce()
{
    QTemporaryDir dir;
    // A pipe whose write end the helper thread writes one byte to after 200 ms. The byte stands
    // for the stop request that the connector must notice while waiting.
    int wake[2];
    QVERIFY(::pipe(wake) == 0);
    bool stopSignalled = false;
    // The stop check reads at most one byte and latches. Once a byte has been seen it keeps
    // returning true, even though the pipe is empty again.
    DaemonConnector connector([&] {
        char byte;
        stopSignalled = stopSignalled || ::read(wake[0], &byte, 1) == 1;
        return stopSignalled;
    });
    ::fcntl(wake[0], F_SETFL, O_NONBLOCK);
    connector.setWakeDescriptor(wake[0]);
    // A 30 s wait that only the stop can cut short. Ending within 900 ms proves the stop was seen
    // soon after the 200 ms write.
    connector.setDaemonWait(30000);
    std::thread signal([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QCOMPARE(::write(wake[1], "x", 1), ssize_t(1));
    });
    QLocalSocket socket;
    LogCapture log;
    QElapsedTimer elapsed;
    elapsed.start();

    const auto result = connector.connect(socket, dir.filePath(QStringLiteral("none.sock")),
                                          QStringLiteral("ConfigD"));
    signal.join();

    QVERIFY(result == DaemonConnector::Result::NotConnected);
    QVERIFY2(elapsed.elapsed() < 900, qPrintable(QString::number(elapsed.elapsed())));
    // A stopped wait has nothing to report: the stop writes the run's line.
    QCOMPARE(log.lines(QtInfoMsg).size(), 1);
    ::close(wake[0]);
    ::close(wake[1]);
}

void TestDaemonConnector::untrustedPeerIsCutOff()
{
    SocketPair pair;
    // The guard reports uid 4242 and pid 99 for any socket, which makes the peer neither root nor
    // the running user.
    const PeerGuard stranger([](const QLocalSocket&) { return PeerCredentials{4242, 99}; }, 1000);
    // A stop check that never fires, so the refusal can only come from the guard.
    DaemonConnector connector([] { return false; }, stranger);
    QLocalSocket socket;
    LogCapture log;

    // Connecting to the pair's path succeeds at the socket level. The guard then rejects the peer,
    // and the connector leaves the socket unconnected and returns Untrusted.
    const auto result = connector.connect(socket, pair.path(), QStringLiteral("norvo-filecheck"));

    QVERIFY(result == DaemonConnector::Result::Untrusted);
    QCOMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList{QStringLiteral("Refusing the peer at \"%1\": uid 4242, pid 99 is neither "
                                        "root nor this user")
                             .arg(pair.path())});
}

QTEST_GUILESS_MAIN(TestDaemonConnector)
#include "tst_daemonconnector.moc"
