// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The product id carried by the disk image's name, recorded for the programs of a temporary
// install.
#pragma once

#include <QString>

/// The disk-image file behind the volume that holds `path`; empty when there is none.
QString GetDiskFilePath(QString path);

/// Writes CurrentPid.cfg into `folder` with the product id found after "_pid_"
/// in the name of the disk image the installer runs from; false when there is
/// no such id or the record cannot be written.
bool WritePidToRelatePath(QString folder);
