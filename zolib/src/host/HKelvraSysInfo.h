// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Where the host application family keeps its files, and the install-path record.
#pragma once

#include <QString>

class HKelvraSysInfo
{
public:
    static QString get_common_path();
    static QString get_app_data_dir_relative_path();
    static QString get_monitor_file_name();
    static QString get_system_bin_path();
    static QString get_install_path_record_file_relative_path();
    static QString get_install_path_record_file_path();
    /// The host's folder from the install-path record; empty when the record is missing,
    /// unreadable, or refused because another user than root or the runner could have
    /// written it or Common.cfg (refusal()).
    static QString get_install_path();
    /// Why the last get_install_path() refused the record or Common.cfg; empty if it did not.
    static QString refusal();
    /// What get_install_path() reads, from the record at `recordPath`.
    static QString read_install_path_record(const QString &recordPath);
    static bool get_system_config_file_path(QString &path);
    static bool get_system_version(QString &name, QString &version);
    static bool get_system_language(QString &language);
    static bool get_system_country(QString &country);
    static bool set_install_path(const QString &path);
    static bool create_kelvra_app_data_dir();
    static bool start_monitor(const QString &arguments);

    static int err;

private:
    static QString s_refusal;
    HKelvraSysInfo() = delete;
};
