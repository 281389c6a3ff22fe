/*
 * Holds helpers shared by the tests. LogCapture routes Qt messages into one process-wide list
 * while it lives. SocketPair joins a client socket to a server-side peer inside a temporary
 * directory. The free functions frame bodies with a length prefix and read such frames back. A
 * frame is a host-order quint32 length followed by the body, and readFrames takes frames apart by
 * the same rule that frameOf builds them.
 */
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

namespace {
struct CapturedLine
{
    QtMsgType type;
    QString text;
};
// A function-local static shared by every LogCapture: starting a nested capture clears what an
// outer one had collected.
QList<CapturedLine>& captured()
{
    static QList<CapturedLine> list;
    return list;
}
void captureHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    captured().append({type, text});
}
} // namespace

// Installing a handler returns the one that was active, and the destructor restores it. Captures
// must therefore end in the reverse order of their start, or a stale handler is left installed.
LogCapture::LogCapture() : m_previous(qInstallMessageHandler(captureHandler))
{
    captured().clear();
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogCapture::lines() const
{
    QStringList out;
    for (const CapturedLine& line : captured()) {
        out << line.text;
    }
    return out;
}

QStringList LogCapture::lines(QtMsgType type) const
{
    QStringList out;
    for (const CapturedLine& line : captured()) {
        if (line.type == type) {
            out << line.text;
        }
    }
    return out;
}

void LogCapture::clear()
{
    captured().clear();
}

// A failed QVERIFY returns from the constructor at once, so the later steps are skipped.
SocketPair::SocketPair()
    : m_path(m_dir.filePath(QStringLiteral("s"))), m_client(std::make_unique<QLocalSocket>())
{
    QVERIFY2(m_server.listen(m_path), qPrintable(m_server.errorString()));
    m_client->connectToServer(m_path);
    QVERIFY(m_client->waitForConnected(5000));
    QVERIFY(m_server.waitForNewConnection(5000));
    m_peer = m_server.nextPendingConnection();
    QVERIFY(m_peer);
}

SocketPair::~SocketPair()
{
    // The client goes first so that nothing reports the peer's close to a dead receiver.
    m_client.reset();
}

void SocketPair::peerWrite(const QByteArray& bytes)
{
    const qint64 before = m_client->bytesAvailable();
    m_peer->write(bytes);
    m_peer->flush();
    QDeadlineTimer deadline(5000);
    // Pump only the socket layers, never the client's readyRead receivers: a test decides when
    // its link reads.
    const QSignalBlocker block(m_client.get());
    // Loops in 10 ms slices until the client buffers all the new bytes, or until 5 s pass; a
    // timeout ends the loop without any report.
    while (m_client->bytesAvailable() < before + bytes.size() && !deadline.hasExpired()) {
        m_peer->waitForBytesWritten(10);
        m_client->waitForReadyRead(10);
    }
}

// Returns the settings file's lines minus the four schedule keys, so a before-and-after comparison
// shows only changes outside the schedule. A missing file gives an empty list. A file that ends in
// a newline gives a trailing empty element.
QList<QByteArray> linesBesideSchedule(const QString& settingsFile)
{
    QFile file(settingsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeIf([](const QByteArray& line) {
        return line.startsWith("HasSchedule=") || line.startsWith("ScheduleScanType=") ||
               line.startsWith("SchedulePersistentPaths=") ||
               line.startsWith("ScheduleCustomPaths=");
    });
    return lines;
}

QByteArray frameOf(const QByteArray& body)
{
    const quint32 length = quint32(body.size());
    // The length is copied in host byte order, with no conversion.
    QByteArray frame(reinterpret_cast<const char*>(&length), sizeof length);
    return frame + body;
}

QByteArray frameOf(const google::protobuf::Message& message)
{
    return frameOf(QByteArray::fromStdString(message.SerializeAsString()));
}

QList<QByteArray> readFrames(QLocalSocket* socket, int count, int timeoutMs)
{
    QList<QByteArray> frames;
    QDeadlineTimer deadline(timeoutMs);
    // A frame is taken only once its whole body is buffered; peek leaves the prefix in place until
    // then. Each wait lasts 1 to 50 ms, so the deadline is checked often. On timeout the frames
    // read so far are returned, which may be fewer than count.
    while (frames.size() < count) {
        quint32 length = 0;
        if (socket->bytesAvailable() >= qint64(sizeof length)) {
            socket->peek(reinterpret_cast<char*>(&length), sizeof length);
            if (socket->bytesAvailable() >= qint64(sizeof length + length)) {
                socket->skip(sizeof length);
                frames << socket->read(length);
                continue;
            }
        }
        if (deadline.hasExpired()) {
            break;
        }
        socket->waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(50))));
    }
    return frames;
}
