// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// Checking a package the way the installer will use it.
#include "PackageCheck.h"

#include "Console.h"
#include "HeaderRules.h"
#include "PackLimits.h"
#include "PackageReader.h"
#include "TrailerFile.h"
#include "TrailerTree.h"
#include "TreeCheck.h"

// Checks a package in stages that hand state on: checkHeader opens the file and creates the
// payload reader, checkTree has that reader build and measure the tree, checkContents reads on
// from where the tree ended, and checkTrailer compares a trailer with the same tree. The later
// stages dereference m_payload without testing it, so checkHeader must have succeeded before them.
// A stage returns at its first failure.
Failure PackageCheck::checkHeader(const QString &path)
{
    Failure failure = PackageReader::open(m_package, path);
    if (failure.failed())
        return failure;
    if (m_package.fileSize() > PackLimits::maxPackageFile)
        return Failure(ExitInput, QStringLiteral("%1: the file has %2 bytes; the installer reads "
                                                 "at most %3")
                                      .arg(path)
                                      .arg(m_package.fileSize())
                                      .arg(PackLimits::maxPackageFile));
    const QString headerProblem = HeaderRules::check(m_package.header());
    if (!headerProblem.isEmpty())
        return Failure(ExitInput, QStringLiteral("%1: %2").arg(path, headerProblem));
    // The block lies inside the file (the reader made sure), so the sum is always counted.
    quint64 sum = 0;
    m_package.countCheckSum(sum);
    // The writer puts the sum out as a qint64, so it is cast back here to compare and print it as
    // unsigned.
    if (sum != quint64(m_package.header().dataCheckSum))
        return Failure(ExitInput, QStringLiteral("%1: checksum mismatch: the header says %2, the "
                                                 "compressed block sums to %3")
                                      .arg(path)
                                      .arg(quint64(m_package.header().dataCheckSum))
                                      .arg(sum));
    // The reader refers to m_package and its block, so it is made only once that block has passed.
    // m_package is declared before m_payload and therefore outlives it.
    m_payload.reset(new PayloadReader(m_package));
    return Failure();
}

Failure PackageCheck::checkTree()
{
    const Failure failure = m_payload->readTree();
    if (failure.failed())
        return failure;
    const QString &exec = m_package.header().autoExecFile;
    // An empty name means that there is nothing to look up.
    if (!exec.isEmpty() && !TreeCheck::findFile(*m_payload->root(), exec))
        return Failure(ExitInput, QStringLiteral("%1: the auto-executable file \"%2\" is not a "
                                                 "file in the tree")
                                      .arg(m_package.fileName(), Console::printable(exec)));
    return Failure();
}

Failure PackageCheck::checkContents(QIODevice *sink, const QString &progressLabel)
{
    // The total comes from the stats that checkTree had filled in.
    Progress progress(progressLabel, m_payload->stats().contentsLength);
    return m_payload->readContents(sink, &progress);
}

Failure PackageCheck::checkTrailer()
{
    QString unreadable;
    const Failure failure = TrailerFile::read(m_package, m_trailer, &unreadable);
    // This text is only shown as a warning; it does not by itself fail the check.
    if (!unreadable.isEmpty())
        Console::warning(unreadable);
    // Without a trailer this returns the read's own result, which is a success if nothing failed.
    if (failure.failed() || !m_trailer)
        return failure;
    QString reason;
    if (!TrailerTree::fits(*m_trailer, *m_payload->root(), &reason))
        return Failure(ExitInput, QStringLiteral("%1: the trailer does not fit the tree: %2")
                                      .arg(m_package.fileName(), Console::printable(reason)));
    return Failure();
}
