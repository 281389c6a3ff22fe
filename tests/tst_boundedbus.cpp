/*
 * Checks that a bus connector reaches an outcome within its deadline, whatever listens at the
 * address, and keeps that outcome for later calls. Each data row stands up one kind of peer:
 * nothing, a SilentBus that accepts but never answers, a ScriptedDaemon that replies with one
 * fixed line or just closes, or a dbus-daemon through PrivateBus. The outcome, the problem text
 * with the address put in for "%1", and the connection's state are compared with the row. A second
 * test leaves a byte pending on a wake pipe and expects Woken, then a fresh attempt once the byte
 * is drained.
 */
#include "BoundedBus.h"
#include "PrivateBus.h"
#include "SilentBus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using Outcome = BoundedBus::Outcome;
// Registers the enum so that addColumn<Outcome> and QFETCH can carry it in data rows; Peer is
// registered below for the same reason.
Q_DECLARE_METATYPE(BoundedBus::Outcome)

namespace {

// Long enough for a loaded machine's bus round trip, short enough to keep the tests quick.
constexpr int kShortWaitMs = 300;
// Used for the repeated connect: if the outcome were not kept, a retry against the silent peer
// could run toward this bound and fail the under-300 ms check.
constexpr int kLongWaitMs = 10000;

enum class Peer { None, Silent, Rejects, Closes, DBusDaemon };

// A daemon that takes one connection, answers the client's first words with `answer` and
// closes, on a thread of its own so that it answers while the test blocks.
class ScriptedDaemon
{
public:
    explicit ScriptedDaemon(QByteArray answer)
        : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // Zero-filling leaves sun_path terminated after the strncpy below, which copies at most
        // one byte fewer than the field holds.
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // m_dir already exists here because members are initialized in declaration order, so the
        // socket lies in a live temporary directory.
        const QByteArray name = QFile::encodeName(m_dir.filePath("bus"));
        std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 1) != 0) {
            qFatal("ScriptedDaemon: cannot listen at %s", name.constData());
        }
        m_thread = std::thread([this, answer] {
            const int client = ::accept(m_fd, nullptr, nullptr);
            char buffer[256];
            // With an empty answer the daemon closes without reading, which is the "closes at
            // once" row; otherwise it reads the client's first bytes, up to 256, then writes its
            // answer.
            if (!answer.isEmpty() && ::read(client, buffer, sizeof buffer) > 0) {
                [[maybe_unused]] const ssize_t sent =
                    ::write(client, answer.constData(), size_t(answer.size()));
            }
            ::close(client);
        });
    }
    ~ScriptedDaemon()
    {
        // join blocks until the thread has accepted one connection, so each ScriptedDaemon must be
        // connected to before it is destroyed.
        m_thread.join();
        ::close(m_fd);
    }
    QString address() const { return "unix:path=" + m_dir.filePath("bus"); }

private:
    QTemporaryDir m_dir;
    int m_fd;
    std::thread m_thread;
};

} // namespace
Q_DECLARE_METATYPE(Peer)

class TestBoundedBus : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void wakeEndsTheWaitAndIsNotKept();
};

void TestBoundedBus::outcomes_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<QString>("address");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("problem"); // "%1" is the address

    // A null address with no peer is Absent, like a path with nothing behind it, while a tcp
    // address is Failed.
    QTest::newRow("no address") << Peer::None << QString() << Outcome::Absent
                                << "no bus address is set";
    QTest::newRow("nothing at the path")
        << Peer::None << "unix:path=/nonexistent/bus" << Outcome::Absent
        << "Failed to connect to socket /nonexistent/bus: No such file or directory";
    QTest::newRow("not a unix socket") << Peer::None << "tcp:host=localhost,port=1"
                                       << Outcome::Failed << "\"%1\" names no unix socket";
    QTest::newRow("frozen daemon") << Peer::Silent << QString() << Outcome::Failed
                                   << "%1 accepts connections but does not answer";
    QTest::newRow("user refused") << Peer::Rejects << QString() << Outcome::Failed
                                  << "%1 refused to let this user in";
    QTest::newRow("closes at once")
        << Peer::Closes << QString() << Outcome::Failed << "%1 closed the connection";
    QTest::newRow("dbus-daemon") << Peer::DBusDaemon << QString() << Outcome::Connected
                                 << QString();
}

// Whatever is at the address, the answer comes within the bound and names the cause; only a
// daemon that answered the handshake is connected.
void TestBoundedBus::outcomes()
{
    QFETCH(Peer, peer);
    QFETCH(QString, address);
    QFETCH(Outcome, outcome);
    QFETCH(QString, problem);
    std::unique_ptr<SilentBus> silent;
    std::unique_ptr<ScriptedDaemon> scripted;
    std::unique_ptr<PrivateBus> daemon;
    switch (peer) {
    case Peer::None:
        break;
    case Peer::Silent:
        silent = std::make_unique<SilentBus>();
        // Rows with a peer carry a null address; it is replaced by the peer's own, which is also
        // what "%1" in the problem becomes.
        address = silent->address();
        break;
    case Peer::Rejects:
        scripted = std::make_unique<ScriptedDaemon>("REJECTED EXTERNAL\r\n");
        address = scripted->address();
        break;
    case Peer::Closes:
        scripted = std::make_unique<ScriptedDaemon>(QByteArray());
        address = scripted->address();
        break;
    case Peer::DBusDaemon:
        daemon = std::make_unique<PrivateBus>();
        if (!daemon->isRunning()) {
            QSKIP(qPrintable("dbus-daemon cannot start: " + daemon->error()));
        }
        address = daemon->address();
        break;
    }

    const BoundedBus bus(address);
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(bus.connect(QDeadlineTimer(kShortWaitMs)), outcome);
    // Twice the deadline leaves 300 ms of slack for a loaded machine while still catching a
    // connector that ignores its deadline.
    QVERIFY2(elapsed.elapsed() < 2 * kShortWaitMs, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(bus.problem(), problem.contains("%1") ? problem.arg(address) : problem);
    QCOMPARE(bus.connection().isConnected(), outcome == Outcome::Connected);
    // Kept: a second use neither waits nor finds otherwise.
    elapsed.restart();
    QCOMPARE(bus.connect(QDeadlineTimer(kLongWaitMs)), outcome);
    QVERIFY(elapsed.elapsed() < kShortWaitMs);
}

// A stop pending at the wake descriptor ends the wait for a frozen daemon at once; the bus is
// then tried again at its next use.
void TestBoundedBus::wakeEndsTheWaitAndIsNotKept()
{
    const SilentBus silent;
    int wake[2];
    QCOMPARE(::pipe(wake), 0);
    BoundedBus bus(silent.address());
    // Both the descriptor and the byte below are in place before the first connect, so the stop is
    // already pending when the wait starts.
    bus.setWakeDescriptor(wake[0]);
    QCOMPARE(::write(wake[1], "x", 1), ssize_t(1));

    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(bus.connect(QDeadlineTimer(kLongWaitMs)), Outcome::Woken);
    QVERIFY2(elapsed.elapsed() < kShortWaitMs, qPrintable(QString::number(elapsed.elapsed())));

    char byte;
    // Draining the byte is needed: left in the pipe, it would wake the next connect too, and the
    // Failed result could not show that Woken was not kept.
    QCOMPARE(::read(wake[0], &byte, 1), ssize_t(1));
    QCOMPARE(bus.connect(QDeadlineTimer(kShortWaitMs)), Outcome::Failed);
    QCOMPARE(bus.problem(), silent.address() + " accepts connections but does not answer");
    ::close(wake[0]);
    ::close(wake[1]);
}

QTEST_GUILESS_MAIN(TestBoundedBus)
#include "tst_boundedbus.moc"
