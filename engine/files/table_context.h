// TTableContext: what a buffered file needs from the table that owns it.
//
// The data, index and BLOB files of a table are used by that table's
// cursors under the table's own locking; the cache asks the table about its
// state (transaction, modified, read-only, the session's flush and change
// detection settings, its cipher) and tells it when it wrote.
#pragma once

namespace gavrix {

class TTableContext {
 public:
  virtual ~TTableContext() = default;

  virtual bool ReadOnly() const = 0;
  virtual bool InTransaction() const = 0;
  // Whether this process changed the table since it was opened.
  virtual bool Modified() const = 0;
  virtual void MarkModified() = 0;
  // The session's settings.
  virtual bool ForceBufferFlush() const = 0;
  virtual bool StrictChangeDetection() const = 0;
  // Checks the data file's change counter (under a moment's table read
  // lock only with strict change detection); true when another process
  // changed the table and the caches were dropped (the caller must restart
  // its operation).
  virtual bool CheckForChanges() = 0;
  // The table's cipher context, or null when the table is not encrypted.
  virtual void* CipherContext() const = 0;
};

// A table context with plain settable state, for files used without a
// table object (tools, tests, benchmarks).
class TSimpleTableContext : public TTableContext {
 public:
  bool ReadOnly() const override { return read_only; }
  bool InTransaction() const override { return in_transaction; }
  bool Modified() const override { return modified; }
  void MarkModified() override { modified = true; }
  bool ForceBufferFlush() const override { return force_buffer_flush; }
  bool StrictChangeDetection() const override { return strict_change_detection; }
  bool CheckForChanges() override { return false; }
  void* CipherContext() const override { return cipher_context; }

  bool read_only = false;
  bool in_transaction = false;
  bool modified = false;
  bool force_buffer_flush = false;
  bool strict_change_detection = false;
  void* cipher_context = nullptr;
};

}  // namespace gavrix
