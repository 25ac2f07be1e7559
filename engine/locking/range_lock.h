// The engine's lock primitive: an exclusive, non-blocking lock on a byte
// range of an open file, usually far beyond its end.
//
// A request fails at once when any byte of the range is already locked by
// anyone: another process, another session of this process, or the same
// holder (as Windows' LockFile does). Waiting is the callers' own retry
// loops (lock_retry.h). Locks vanish when the process ends.
//
// How it is built:
//   - Disk files: Linux open-file-description locks (F_OFD_SETLK, through
//     TBaseFile::LockRange). All sessions of one process share one
//     descriptor per file, and such locks never conflict with their own
//     descriptor, so an in-process lock table (one sorted range list per
//     registered file, guarded by one mutex held across the OS call) keeps
//     the sessions of one process apart exactly as separate processes are.
//     The OS holds the union of the process's ranges; as the in-process
//     ranges never overlap, unlocking one removes exactly its bytes.
//   - A file opened read-only cannot carry OS write locks; no other process
//     can change it either, so its locks live in the in-process table only.
//   - In-memory files: the file's own sorted range list (TMemoryFile)
//     already refuses every overlap, whoever asks.
//
// An unlock names the range by its start and length as it was locked; an
// unlock of a range that is not held fails.
//
// Thread-safe.
#pragma once

#include <cstdint>

#include "engine/files/engine_file.h"
#include "engine/locking/lock_layout.h"

namespace gavrix {

bool TryLockRange(TEngineFile& file, TByteRange range);
bool UnlockRange(TEngineFile& file, TByteRange range);

// Ranges of one registered file in the in-process table (tests, checks).
std::size_t ProcessLockCount(const TEngineFile& file);

}  // namespace gavrix
