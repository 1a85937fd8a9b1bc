// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Fuzz target: the install-path record, which says where the host application lives.
#include "FuzzSupport.h"
#include "HKelvraSysInfo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The record's own path is fixed below /Library; the reader takes a copy in the
    // private folder instead.
    const QString path = FuzzSupport::writeInput("OxaInstallationPath.xml", data, size);
    HKelvraSysInfo::read_install_path_record(path);
    return 0;
}
