// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Fuzz target: the text of a key file, public or private.
#include "FuzzSupport.h"
#include "KeyFile.h"
#include "PublicKey.h"

namespace {

void readAs(const QByteArray &text, const char *kind)
{
    QString reason;
    const QByteArray raw = KeyFile::parse(text, kind, &reason);
    if (raw.isEmpty()) {
        if (reason.isEmpty())
            FuzzSupport::fail("a refused key file gives no reason");
        return;
    }
    // A key read back from the text it was written as must be the same key.
    QString again;
    if (KeyFile::parse(KeyFile::format(raw, kind), kind, &again) != raw)
        FuzzSupport::fail("a key does not survive being written and read again");
    if (qstrcmp(kind, KeyFile::publicKind) == 0)
        PublicKey::fromRaw(raw);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = FuzzSupport::view(data, size);
    readAs(text, KeyFile::publicKind);
    readAs(text, KeyFile::privateKind);
    return 0;
}
