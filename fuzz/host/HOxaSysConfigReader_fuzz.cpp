// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Fuzz target: the host application's configuration file, read for its version and settings.
#include "FuzzSupport.h"
#include "HOxaSysConfigReader.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeInput("OxaSysConfiguration.xml", data, size);
    QString name;
    QString version;
    HOxaSysConfigReader::get_app_version(path, name, version);
    QString value;
    HOxaSysConfigReader::get_app_config(path, QStringLiteral("Language"), value);
    HOxaSysConfigReader::get_app_config(path, QString(), value);
    return 0;
}
