// SPDX-FileCopyrightText: 2026 The Kiplo developers
// SPDX-License-Identifier: MIT
// The failure codes that every helper class of the library leaves in its `err`.
#pragma once

/**
 * One numbering across the library. Each class keeps the code of its latest
 * failure in a static `int err` (the tree node keeps one per node); success
 * never resets it. Where a failure comes from a call into another class, the
 * code stays in that class's `err` unless the operation says it copies it.
 */
enum ZoError : int
{
    ZoOk = 0,
    ZoNoMemory = 1,       ///< memory could not be allocated
    ZoNodeIsSelf = 3,     ///< a node was attached to itself
    ZoNameTaken = 4,      ///< a folder already holds that name, case ignored
    ZoNotFound = 5,       ///< the file or folder to work on does not exist
    ZoOpenFailed = 6,     ///< a file cannot be opened
    ZoSeekFailed = 7,     ///< a file cannot be positioned at an offset
    ZoShortRead = 8,      ///< fewer bytes were read than requested
    ZoShortWrite = 9,     ///< fewer bytes were written than requested
    ZoTimeFailed = 10,    ///< a file's times cannot be set
    ZoCopyFailed = 11,    ///< a file copy fails
    ZoRemoveFailed = 12,  ///< a file cannot be removed
    ZoNoData = 14,        ///< decompression yields no data
    ZoNoSourceDir = 15,   ///< a source folder does not exist
    ZoMkdirFailed = 16,   ///< a folder cannot be created
    ZoCdFailed = 17,      ///< a folder cannot be entered or left
    ZoRmdirFailed = 18,   ///< a folder cannot be removed
    ZoLengthChanged = 19, ///< a file's length changed between import and storing
    ZoChecksum = 20,      ///< a checksum trailer is missing or does not match
    ZoBadXml = 21,        ///< XML not well-formed, or lacks an element, attribute or root name
    ZoNoSetting = 22,     ///< a named setting does not exist
    ZoInterrupted = 23,   ///< a stop signal (SIGINT, SIGTERM, SIGHUP) ended the work
};
