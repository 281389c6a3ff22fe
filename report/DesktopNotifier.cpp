/*
 * Tells the desktop how a scheduled run ended, through the session bus's notification service.
 * Preferences::ofThisRun() merges the received configuration with the local settings. notify()
 * drops the notification when a stop or a switch rules it out, then connects to the bus. It asks
 * for the server's capabilities only when file names will be shown, builds one of three
 * notifications, adds sound hints and sends it. Connecting and both calls share one deadline, and
 * any failure ends the attempt with one debug line.
 */
#include "DesktopNotifier.h"

#include "Inventory.h"
#include "Settings.h"

#include <QLoggingCategory>

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDebug>

// A category of its own, so that a log reader can mute the desktop's absence on a server.
Q_LOGGING_CATEGORY(lcNotification, "norvo.notification")

namespace {
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kMarkupCapability[] = "body-markup";
constexpr char kThreatSound[] = "dialog-warning";
// Urgency levels of the notification protocol.
constexpr uchar kUrgencyLow = 0;
constexpr uchar kUrgencyNormal = 1;
constexpr uchar kUrgencyCritical = 2;
// In the notification protocol a timeout of 0 keeps the notification until the user closes it.
// Only the threat notification uses it; the others keep -1, the server's default.
constexpr int kNeverExpires = 0;

// The timeout comes from the deadline that notify() created, so GetCapabilities and Notify
// together stay within the wait that was left after connecting.
QDBusMessage callNotifications(const QDBusConnection& bus, const char* method,
                               const QVariantList& arguments, const QDeadlineTimer& deadline)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kInterface), QLatin1String(method));
    call.setArguments(arguments);
    // Blocking without an event loop: nothing else of the run may happen while it waits.
    return bus.call(call, QDBus::Block, BoundedBus::callTimeoutMs(deadline));
}

void reportFailure(const QDBusMessage& reply)
{
    qCDebug(lcNotification, "Desktop notification not shown: %s: %s", qPrintable(reply.errorName()),
            qPrintable(reply.errorMessage()));
}

// '&' is replaced first, or the '&' of each new "&lt;" would be escaped again. For example "a<b&c"
// becomes "a&lt;b&amp;c".
QString escapedForMarkup(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
}
} // namespace

// The configuration is read even before one has arrived. configured records whether it has, and
// notify() ignores showNotifications and playSound until it is true.
DesktopNotifier::Preferences DesktopNotifier::Preferences::ofThisRun()
{
    const Inventory& inventory = *Inventory::instance();
    const nv::LinuxGUIConfig config = inventory.config();
    Preferences preferences;
    preferences.configured = inventory.hasConfig();
    preferences.showNotifications = config.show_notifications();
    preferences.playSound = config.play_sound();
    // A settings file that cannot be used leaves the front-end's defaults: the store would read
    // a FIFO there forever, and the run's closing line has already named the file.
    if (Settings::fileProblem().isEmpty()) {
        const Settings& settings = Settings::instance();
        preferences.popUp = settings.value(Settings::PopUp, Settings::General).toBool();
        preferences.sound = settings.value(Settings::Sound, Settings::General).toBool();
    }
    return preferences;
}

DesktopNotifier::DesktopNotifier(BoundedBus bus, int waitMs)
    : m_bus(std::move(bus)), m_waitMs(waitMs)
{
}

void DesktopNotifier::notify(const RunReport& report, const Preferences& preferences) const
{
    // Before a configuration arrives, only the local pop-up switch can silence the run. A stopped
    // run is never announced.
    if (report.outcome == RunReport::Outcome::Stopped || !preferences.popUp ||
        (preferences.configured && !preferences.showNotifications)) {
        return;
    }
    // One deadline covers everything: with the default 1000 ms, a connection taking 700 ms leaves
    // 300 ms for the calls.
    const QDeadlineTimer deadline(m_waitMs);
    switch (m_bus.connect(deadline)) {
    case BoundedBus::Outcome::Connected:
        break;
    case BoundedBus::Outcome::Absent:
    case BoundedBus::Outcome::Failed:
        qCDebug(lcNotification, "Desktop notification not shown: no session bus: %s",
                qPrintable(m_bus.problem()));
        return;
    case BoundedBus::Outcome::Woken:
        // A stop: the run ends now, in its own words.
        qCDebug(lcNotification,
                "Desktop notification not shown: stopped while reaching the session bus");
        return;
    }
    const QDBusConnection bus = m_bus.connection();
    const bool hasThreats = report.threatCount() > 0;
    bool markup = false;
    // Only the threat body carries file names, so the other notifications are sent without this
    // call. An error reply ends the attempt without a notification.
    if (hasThreats) {
        // File names are the user's own text: a '<' in one would break a server's markup.
        const QDBusMessage reply = callNotifications(bus, "GetCapabilities", {}, deadline);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            reportFailure(reply);
            return;
        }
        // A reply without arguments gives an empty list, so the body stays plain text.
        markup =
            reply.arguments().value(0).toStringList().contains(QLatin1String(kMarkupCapability));
    }
    Notification notification;
    // Threats take precedence even for a run that did not finish; its cause is then added as a
    // line. The clean notification is only for a finished run without threats.
    if (hasThreats) {
        notification = threatsFound(report, markup);
    } else if (report.outcome == RunReport::Outcome::Finished) {
        notification = clean(report);
    } else {
        notification = incomplete(report);
    }
    // Either switch can silence the sound, the daemon's only once a configuration arrived. A sound
    // is named only for threats under a configuration; otherwise the desktop's default applies.
    if (!preferences.sound || (preferences.configured && !preferences.playSound)) {
        notification.hints.insert(QStringLiteral("suppress-sound"), true);
    } else if (preferences.configured && hasThreats) {
        notification.hints.insert(QStringLiteral("sound-name"), QLatin1String(kThreatSound));
    }
    const QDBusMessage reply = callNotifications(
        bus, "Notify",
        {QLatin1String(kAppName), 0u, notification.icon, notification.summary, notification.body,
         QStringList(), notification.hints, notification.expireTimeout},
        deadline);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        reportFailure(reply);
    }
}

DesktopNotifier::Notification DesktopNotifier::threatsFound(const RunReport& report, bool markup)
{
    const quint64 count = report.threatCount();
    QStringList lines;
    // Each line over 300 chars is cut to 297 plus "...". Escaping comes after cutting, so an
    // entity is never split, though an escaped line may grow past the limit.
    for (const RunReport::Threat& threat : report.threats.mid(0, kShownFiles)) {
        QString line = QStringLiteral("%1: %2, %3")
                           .arg(threat.fileText(), threat.namesText(), threat.doneText());
        if (line.size() > kMaxLineChars) {
            line = line.left(kMaxLineChars - 3) + QLatin1String("...");
        }
        lines << (markup ? escapedForMarkup(line) : line);
    }
    // The count may exceed the shown lines: with 12 threats and 5 lines the body ends with "and 7
    // more".
    if (count > quint64(lines.size())) {
        lines << QStringLiteral("and %1 more").arg(count - quint64(lines.size()));
    }
    if (report.outcome != RunReport::Outcome::Finished) {
        lines << cause(report.outcome);
    }
    if (const QString bases = basesNote(report); !bases.isEmpty()) {
        lines << bases;
    }
    return {QStringLiteral("dialog-warning"),
            count == 1 ? QStringLiteral("Scheduled scan: 1 threat found")
                       : QStringLiteral("Scheduled scan: %1 threats found").arg(count),
            lines.join(QLatin1Char('\n')),
            {{QStringLiteral("urgency"), QVariant::fromValue(kUrgencyCritical)}},
            kNeverExpires};
}

DesktopNotifier::Notification DesktopNotifier::clean(const RunReport& report)
{
    QString body = QStringLiteral("%1 files scanned.").arg(report.filesScanned);
    if (const QString bases = basesNote(report); !bases.isEmpty()) {
        body += QLatin1Char('\n') + bases;
    }
    // Low urgency and the transient hint let the server drop the notification from its history.
    // The timeout stays -1.
    return {QStringLiteral("dialog-information"),
            QStringLiteral("Scheduled scan: no threats found"),
            body,
            {{QStringLiteral("urgency"), QVariant::fromValue(kUrgencyLow)},
             {QStringLiteral("transient"), true}}};
}

DesktopNotifier::Notification DesktopNotifier::incomplete(const RunReport& report)
{
    // Only ConnectionLost is titled as a scan that had started. An unusable schedule replaces the
    // cause in the body.
    const bool started = report.outcome == RunReport::Outcome::ConnectionLost;
    return {QStringLiteral("dialog-error"),
            started ? QStringLiteral("Scheduled scan did not finish")
                    : QStringLiteral("Scheduled scan could not start"),
            report.scheduleUnusable
                ? QStringLiteral("The scan schedule in your settings cannot be used; the log of "
                                 "the run tells why.")
                : cause(report.outcome),
            {{QStringLiteral("urgency"), QVariant::fromValue(kUrgencyNormal)}}};
}

QString DesktopNotifier::basesNote(const RunReport& report)
{
    // No note when the run recorded no update or the update succeeded; any other update outcome
    // adds it.
    if (!report.update || report.update->outcome == UpdateRecord::Outcome::Updated) {
        return QString();
    }
    return QStringLiteral("The virus bases could not be updated first: the scan used them as they "
                          "were.");
}

// Finished and Stopped have no cause. A Stopped run never gets this far, since notify() returns
// first.
QString DesktopNotifier::cause(RunReport::Outcome outcome)
{
    switch (outcome) {
    case RunReport::Outcome::NotStarted:
        return QStringLiteral("The Norvo anti-virus service is not running or did not answer.");
    case RunReport::Outcome::Refused:
        return QStringLiteral("The Norvo anti-virus service refused to start the scan.");
    case RunReport::Outcome::Forbidden:
        return QStringLiteral("Scans are not allowed by your central protection server.");
    case RunReport::Outcome::ConnectionLost:
        return QStringLiteral("The connection to the Norvo anti-virus service was lost.");
    case RunReport::Outcome::Finished:
    case RunReport::Outcome::Stopped:
        break;
    }
    return QString();
}
