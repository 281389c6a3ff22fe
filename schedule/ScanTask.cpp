/*
 * Builds the targets of one scan from its type. A full scan adds "/", an express scan adds the
 * system and user paths, and both turn on the boot records and running processes. A scheduled scan
 * reads its kind from the settings and, for a custom schedule, two selection maps. Both
 * constructors set their members first and call completeByType() last, so paths given by the
 * caller come before those the type adds. When the settings file or the schedule cannot be used,
 * m_problem receives the reason. Enum values map to and from their enumerator names through
 * QMetaEnum.
 */
#include "ScanTask.h"

#include "EscapedName.h"
#include "ScheduleLogging.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QVariantMap>
#include <optional>

namespace {

// The fixed system roots. systemPaths() adds the absolute PATH entries after these and drops
// repeats.
const char* const kBuiltInSystemPaths[] = {
    "/bin",
    "/sbin",
    "/usr/bin",
    "/usr/sbin",
    "/usr/local/bin",
    "/usr/local/sbin",
    "/lib",
    "/usr/lib",
    "/usr/local/lib",
    "/opt",
    "/boot",
    "/lib32",
    "/lib64",
    "/usr/lib32",
    "/usr/lib64",
    "/usr/local/lib32",
    "/usr/local/lib64",
};

// A function-local static, built once on the first call and shared by every later call.
const QMetaEnum& scanTypeEnum()
{
    static const QMetaEnum e = QMetaEnum::fromType<ScanTask::ScanType>();
    return e;
}

const QMetaEnum& itemTypeEnum()
{
    static const QMetaEnum e = QMetaEnum::fromType<ScanTask::ItemType>();
    return e;
}

// valueToKey() gives nullptr for a value with no enumerator, so, for example,
// toName(scanTypeEnum(), 99) returns a null QString.
QString toName(const QMetaEnum& e, int value)
{
    const char* key = e.valueToKey(value);
    return key ? QString::fromLatin1(key) : QString();
}

// keyToValue() gives -1 for a name that is no enumerator, and for empty text.
int fromName(const QMetaEnum& e, const QString& name)
{
    return e.keyToValue(name.toUtf8().constData());
}

// A map as the front-end stores it; the empty text of a key never set reads as an empty map.
// Anything else is a value the front-end did not write, or one that could not be decoded.
std::optional<QVariantMap> mapOf(const QVariant& value)
{
    // A map written through QSettings reads back typed as QVariantMap.
    if (value.typeId() == QMetaType::QVariantMap) {
        return value.toMap();
    }
    // Settings::defaultValue() gives QString() for every map-valued key, so a key that was never
    // set lands here.
    if (value.typeId() == QMetaType::QString && value.toString().isEmpty()) {
        return QVariantMap();
    }
    return std::nullopt;
}

// Looks the kind up by its enumerator name, such as "MBR". A missing entry counts as not selected.
bool isSelected(const QVariantMap& selection, ScanTask::ItemType item)
{
    return selection.value(ScanTask::itemTypeToString(item), false).toBool();
}

} // namespace

ScanTask::ScanTask(ScanType type) : m_scanType(type)
{
    completeByType();
}

// Only the caller's paths have their links resolved; the targets that completeByType() adds
// afterwards are kept as written.
ScanTask::ScanTask(ScanType type, const QStringList& paths, bool scanMbr, bool scanRunningProcesses)
    : m_scanType(type), m_paths(resolveSymLinks(paths)), m_scanMbr(scanMbr),
      m_scanRunningProcesses(scanRunningProcesses)
{
    completeByType();
}

// CustomScan and UnknownScan add nothing, so their targets are only what the constructor was
// given.
void ScanTask::completeByType()
{
    switch (m_scanType) {
    case FullScan:
        addFullTargets();
        break;
    case ScheduledScan:
        applySchedule();
        break;
    case ExpressScan:
        addExpressTargets();
        break;
    case CustomScan:
    case UnknownScan:
        break;
    }
}

void ScanTask::addFullTargets()
{
    m_paths << QStringLiteral("/");
    m_scanMbr = true;
    m_scanRunningProcesses = true;
}

void ScanTask::addExpressTargets()
{
    m_paths << systemPaths() << userPaths();
    m_scanMbr = true;
    m_scanRunningProcesses = true;
}

// The file is checked before any value is read from it. Settings::value() falls back to the
// defaults, and the default scan type names an express scan, so a broken file would otherwise
// start a scan nobody chose.
void ScanTask::applySchedule()
{
    m_problem = Settings::fileProblem();
    if (!m_problem.isEmpty()) {
        return;
    }
    const Settings& settings = Settings::instance();
    // The settings file's name as quoted, escaped text, placed in every problem this task reports.
    const QString named =
        QStringLiteral("\"%1\"").arg(escapedName(QFile::encodeName(settings.fileName())));
    const QString typeName = settings.value(Settings::ScheduleScanType, Settings::Scan).toString();
    // An unknown name gives -1, and it goes to the default branch. So does a stored
    // "ScheduledScan" or "UnknownScan", so a schedule never leads back into applySchedule().
    switch (scanTypeFromString(typeName)) {
    case FullScan:
        addFullTargets();
        return;
    case CustomScan:
        applyCustomSchedule(named);
        return;
    case ExpressScan:
        addExpressTargets();
        return;
    default:
        qCWarning(lcSchedule, "Scan task by shedule: Unrecognized scan type");
        m_problem = QStringLiteral("the schedule in %1 names an unknown scan type \"%2\"")
                        .arg(named, escapedName(typeName));
        return;
    }
}

// Both maps are decoded before anything is added, so a bad second map leaves no targets taken from
// the first.
void ScanTask::applyCustomSchedule(const QString& named)
{
    const Settings& settings = Settings::instance();
    std::optional<QVariantMap> maps[2];
    const Settings::Key keys[2] = {Settings::SchedulePersistentPaths,
                                   Settings::ScheduleCustomPaths};
    for (int place = 0; place < 2; ++place) {
        maps[place] = mapOf(settings.value(keys[place], Settings::Scan));
        if (!maps[place]) {
            m_problem = QStringLiteral("the schedule's %1 in %2 cannot be decoded")
                            .arg(settings.keyPath(Settings::Scan, keys[place]), named);
            return;
        }
    }
    const QVariantMap& selection = *maps[0];
    // Targets are added in a fixed order: user paths, then system paths, then the custom keys.
    if (isSelected(selection, MBR)) {
        m_scanMbr = true;
    }
    if (isSelected(selection, User)) {
        m_paths << userPaths();
    }
    if (isSelected(selection, System)) {
        m_paths << systemPaths();
    }
    if (isSelected(selection, RunningProcesses)) {
        m_scanRunningProcesses = true;
    }
    // QVariantMap iterates in ascending key order, which is the order paths are sent in.
    const QVariantMap& custom = *maps[1];
    // Each key is a path and each value its check mark. For example, {"/srv": true, "/x": false}
    // adds only "/srv".
    for (auto it = custom.cbegin(); it != custom.cend(); ++it) {
        if (it.value().toBool()) {
            m_paths << it.key();
        }
    }
    // Checks everything gathered so far, including any paths the constructor was given.
    if (m_paths.isEmpty() && !m_scanMbr && !m_scanRunningProcesses) {
        m_problem = QStringLiteral("the schedule in %1 selects nothing to scan").arg(named);
    }
}

// removeDuplicates() keeps the first occurrence, so "/usr/bin" in PATH stays where the fixed list
// put it. An unset PATH splits into one empty entry, which is not absolute and is skipped.
QStringList ScanTask::systemPaths()
{
    QStringList paths;
    for (const char* path : kBuiltInSystemPaths) {
        paths << QString::fromLatin1(path);
    }
    // Only absolute entries of PATH are scan roots: an empty or relative entry would name the
    // daemon's own working directory, not anything of the user's.
    const QStringList entries = QFile::decodeName(qgetenv("PATH")).split(QLatin1Char(':'));
    for (const QString& entry : entries) {
        if (QDir::isAbsolutePath(entry)) {
            paths << entry;
        }
    }
    paths.removeDuplicates();
    return paths;
}

// Home is taken as an absolute path; the other three are fixed.
QStringList ScanTask::userPaths()
{
    return {QDir::home().absolutePath(), QStringLiteral("/var/mail"), QStringLiteral("/tmp"),
            QStringLiteral("/var/tmp")};
}

// Order and count are kept one for one. A path that is not a link, including one that does not
// exist, passes through unchanged.
QStringList ScanTask::resolveSymLinks(const QStringList& paths)
{
    QStringList resolved;
    resolved.reserve(paths.size());
    for (const QString& path : paths) {
        const QFileInfo info(path);
        resolved << (info.isSymLink() ? info.symLinkTarget() : path);
    }
    return resolved;
}

QString ScanTask::scanTypeToString(int value)
{
    return toName(scanTypeEnum(), value);
}

QString ScanTask::itemTypeToString(int value)
{
    return toName(itemTypeEnum(), value);
}

int ScanTask::scanTypeFromString(const QString& name)
{
    return fromName(scanTypeEnum(), name);
}

int ScanTask::itemTypeFromString(const QString& name)
{
    return fromName(itemTypeEnum(), name);
}
