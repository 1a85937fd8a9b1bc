// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Reads the host application's configuration file: its version and named settings.
#pragma once

#include <QString>

class QDomDocument;
class QFile;

class HOxaSysConfigReader
{
public:
    static bool setup(const QString &path, QFile &file, QDomDocument &doc);
    static bool get_app_version(const QString &path, QString &name, QString &version);
    static bool is_config_valid(const QString &path);
    static bool get_app_config(const QString &path, const QString &name, QString &value);

    static int err;

private:
    HOxaSysConfigReader() = delete;
};
