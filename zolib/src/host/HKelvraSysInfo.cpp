// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Where the host application family keeps its files, and the install-path record.
#include "HKelvraSysInfo.h"

#include "CommonCfg.h"
#include "FileTrust.h"
#include "HOxaSysConfigReader.h"
#include "IniXmlReader.h"
#include "LogMessage.h"
#include "ZoError.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QXmlStreamWriter>

// Builds the paths of the host application family from a fixed common folder and names in
// Common.cfg, and reads and writes the XML record that holds the install path. The version,
// language, country and monitor methods start from get_install_path() and give up when it returns
// an empty path; otherwise they append the bin folder and the file they need. Results come back as
// return values, while the reason for a failure goes to the shared statics err and s_refusal.
// Nothing here sets err back to ZoOk or locks the statics, so err means something only right after
// a failed call.
int HKelvraSysInfo::err = ZoOk;
// get_install_path() clears this at its start, but read_install_path_record() only sets it: after
// a direct call to that method, an older reason can still stand here.
QString HKelvraSysInfo::s_refusal;

namespace {

// Common.cfg is read anew for every value, so a changed file counts at once.
QString commonValue(const char *key, const char *fallback)
{
    // An empty value counts as none, so an AppFolder entry with nothing in it still gives
    // Oxadesk.app.
    const QString value = CommonCfg().getValue(QLatin1String(key));
    return value.isEmpty() ? QLatin1String(fallback) : value;
}

QString systemConfigFileName()
{
    return QStringLiteral("OxaSysConfiguration.xml");
}

} // namespace

QString HKelvraSysInfo::get_common_path()
{
    return QStringLiteral("/Library/Preferences");
}

QString HKelvraSysInfo::get_app_data_dir_relative_path()
{
    return commonValue("AppDataRelativePath", "Kelvra/Oxa");
}

QString HKelvraSysInfo::get_monitor_file_name()
{
    const QString name = commonValue("MonitorName", "Oxawatch");
    // The bundle and the executable inside it share one name: Oxawatch gives
    // Oxawatch.app/Contents/MacOS/Oxawatch.
    return name + QStringLiteral(".app/Contents/MacOS/") + name;
}

QString HKelvraSysInfo::get_system_bin_path()
{
    // Relative to the install path and without a leading slash; the callers put the separator in.
    return commonValue("AppFolder", "Oxadesk.app") + QStringLiteral("/Contents/System/bin");
}

QString HKelvraSysInfo::get_install_path_record_file_relative_path()
{
    return commonValue("InstallPathRecordFileRelativePath",
                       "Kelvra/Oxa/InstallPath/OxaInstallationPath.xml");
}

QString HKelvraSysInfo::get_install_path_record_file_path()
{
    // With the fallback this is
    // /Library/Preferences/Kelvra/Oxa/InstallPath/OxaInstallationPath.xml.
    return get_common_path() + QLatin1Char('/') + get_install_path_record_file_relative_path();
}

QString HKelvraSysInfo::get_install_path()
{
    // Cleared before anything can fail, so that refusal() never reports the reason of an earlier
    // call for this one.
    s_refusal.clear();
    // Common.cfg names the record: another user's would send root to a record of hers.
    const CommonCfg common;
    if (!common.refusal().isEmpty()) {
        logWarning() << "[HKelvraSysInfo::get_install_path] Common.cfg is refused, another "
                        "user could have written it:"
                     << common.refusal();
        s_refusal = common.refusal();
        err = ZoOpenFailed;
        return QString();
    }
    return read_install_path_record(get_install_path_record_file_path());
}

QString HKelvraSysInfo::refusal()
{
    return s_refusal;
}

QString HKelvraSysInfo::read_install_path_record(const QString &recordPath)
{
    QFile file(recordPath);
    // The record tells root where to write: one that another user could have written is
    // refused, never read.
    QString why;
    const FileTrust::Outcome trust = FileTrust::open(recordPath, file, &why);
    if (trust == FileTrust::Refused) {
        logWarning() << "[HKelvraSysInfo::get_install_path] The installation path record is "
                        "refused, another user could have written it:"
                     << why;
        s_refusal = why;
        err = ZoOpenFailed;
        return QString();
    }
    // A refusal and a plain failure to open both set err to ZoOpenFailed; only the first fills
    // s_refusal, which is how a caller tells them apart.
    if (trust != FileTrust::Trusted) {
        logWarning() << "[HKelvraSysInfo::get_install_path] Failed to open the installation path "
                        "record file"
                     << recordPath;
        err = ZoOpenFailed;
        return QString();
    }
    QDomDocument doc;
    const bool parsed = IniXmlReader::parse_document(file, doc);
    // The parsed document is held in memory, so the file is closed here once, for the good and the
    // bad outcome alike.
    file.close();
    if (!parsed) {
        logWarning() << "[HKelvraSysInfo::get_install_path] Failed to parse the installation path "
                        "record file!";
        err = ZoBadXml;
        return QString();
    }
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("OxaInstallationPath")) {
        logWarning() << "[HKelvraSysInfo::get_install_path] Error installation path record file "
                        "format!";
        err = ZoBadXml;
        return QString();
    }
    QString installPath = IniXmlReader::element_text(root);
    // The callers join further parts with forward slashes, so the record is brought to the same
    // form: \Applications\Kelvra becomes /Applications/Kelvra.
    installPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return installPath;
}

bool HKelvraSysInfo::get_system_config_file_path(QString &path)
{
    const QString installPath = get_install_path();
    if (installPath.isEmpty())
        return false;
    // An install path of /Applications gives, with the fallback folder,
    // /Applications/Oxadesk.app/Contents/System/bin/OxaSysConfiguration.xml. On failure above,
    // path keeps what the caller had in it.
    path = installPath + QLatin1Char('/') + get_system_bin_path() + QLatin1Char('/') +
           systemConfigFileName();
    return true;
}

bool HKelvraSysInfo::get_system_version(QString &name, QString &version)
{
    QString configPath;
    if (!get_system_config_file_path(configPath))
        return false;
    if (HOxaSysConfigReader::get_app_version(configPath, name, version))
        return true;
    logWarning() << "[HKelvraSysInfo::get_system_version] Error get version from the config file"
                 << configPath;
    // The reader keeps an error of its own; it is copied so that callers need to look only at this
    // class's err, whichever step failed.
    err = HOxaSysConfigReader::err;
    return false;
}

bool HKelvraSysInfo::get_system_language(QString &language)
{
    QString configPath;
    if (!get_system_config_file_path(configPath))
        return false;
    // Read into a local first, so language is left untouched when the lookup fails.
    QString value;
    if (HOxaSysConfigReader::get_app_config(configPath, QStringLiteral("Language"), value)) {
        // Case is evened out for the callers: EN and en both come back as en. The country goes the
        // other way, to upper case.
        language = value.toLower();
        return true;
    }
    logWarning() << "[HKelvraSysInfo::get_system_language] Error get language from the config file"
                 << configPath;
    err = HOxaSysConfigReader::err;
    return false;
}

bool HKelvraSysInfo::get_system_country(QString &country)
{
    QString configPath;
    if (!get_system_config_file_path(configPath))
        return false;
    QString value;
    if (HOxaSysConfigReader::get_app_config(configPath, QStringLiteral("Country"), value)) {
        country = value.toUpper();
        return true;
    }
    // Unlike the version and the language, a country that cannot be read is not logged here; err
    // alone carries the reason.
    err = HOxaSysConfigReader::err;
    return false;
}

bool HKelvraSysInfo::set_install_path(const QString &path)
{
    // Taken from the same method get_install_path() uses, so the record is written where the next
    // read looks for it.
    const QString recordPath = get_install_path_record_file_path();
    const QString dirPath = QFileInfo(recordPath).absolutePath();
    if (!QDir(dirPath).exists() && !QDir().mkpath(dirPath)) {
        logWarning() << "[HKelvraSysInfo::set_install_path] Failed to make the installation path "
                        "record file directory: "
                     << dirPath;
        return false;
    }

    // The record is replaced as a whole or not at all: a reader must never
    // find half a path, nor a path that lost characters XML cannot carry.
    QSaveFile file(recordPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        logWarning() << "[HKelvraSysInfo::set_install_path] Failed to open the installation path "
                        "record file"
                     << recordPath;
        err = ZoOpenFailed;
        return false;
    }
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    // read_install_path_record() demands this very name as the root element; changed on one side
    // only, each new record would be turned down with ZoBadXml.
    writer.writeTextElement(QStringLiteral("OxaInstallationPath"), path);
    writer.writeEndDocument();
    // QSaveFile::commit() does not notice when the last buffered bytes fail
    // to reach the disk (a full disk) and would put an empty record in place.
    if (writer.hasError() || !file.flush() || !file.commit()) {
        // Discards the unfinished data, so a record already in place stays as it was.
        file.cancelWriting();
        logWarning() << "[HKelvraSysInfo::set_install_path] Failed to write the installation path "
                        "record file"
                     << recordPath;
        err = ZoShortWrite;
        return false;
    }
    return true;
}

bool HKelvraSysInfo::create_kelvra_app_data_dir()
{
    const QString dirPath = get_common_path() + QLatin1Char('/') + get_app_data_dir_relative_path();
    if (!QDir(dirPath).exists()) {
        const QString absolutePath = QFileInfo(dirPath).absoluteFilePath();
        if (!QDir().mkpath(absolutePath)) {
            logWarning() << "[HKelvraSysInfo::create_kelvra_app_data_dir] Failed to make the "
                            "application data directory: "
                         << absolutePath;
            return false;
        }
    }
    // The path goes to chmod as one argument, never through a shell.
    QProcess::execute(QStringLiteral("/bin/chmod"),
                      {QStringLiteral("-R"), QStringLiteral("777"), dirPath});
    // True says that the folder was found or made; the exit status of chmod plays no part in it.
    return true;
}

bool HKelvraSysInfo::start_monitor(const QString &arguments)
{
    const QString installPath = get_install_path();
    if (installPath.isEmpty())
        return false;
    const QString program = installPath + QLatin1Char('/') + get_system_bin_path() +
                            QLatin1Char('/') + get_monitor_file_name();
    // This quoted line is only for the log. The launch below takes the bare program path and the
    // arguments split apart, where double quotes group words: -a "b c" becomes the two arguments
    // -a and b c.
    QString commandLine = QLatin1Char('"') + program + QLatin1Char('"');
    if (!arguments.isEmpty())
        commandLine += QLatin1Char(' ') + arguments;
    logWarning() << "[HKelvraSysInfo::start_monitor]" << commandLine;
    // The program path is passed as it stands, so blanks or quotes in the
    // install path can never turn part of it into arguments.
    return QProcess::startDetached(program, QProcess::splitCommand(arguments));
}
