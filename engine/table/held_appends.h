// THeldAppends: what a cursor offers that holds appended records back to
// send them together (a cursor on a server that sends record blocks). A
// caller that must know the outcome of its appends asks the cursor for
// this side and calls PostHeldRecords before it closes the cursor: closing
// sends them too, but cannot raise their error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gavrix {

class THeldAppends {
 public:
  virtual ~THeldAppends() = default;
  // Sends the records held back; raises the error of the first that failed
  // (every record before it is stored, none after it).
  virtual void PostHeldRecords() = 0;
  // The table is about to be deleted: the records held back are dropped,
  // and closing writes nothing more.
  virtual void DiscardHeldRecords() noexcept {}
  // Lines worth the user's attention noted since the last call (such as a
  // server that takes one record per request only).
  virtual std::vector<std::string> TakeNotices() = 0;
  // Appended records not known to be stored yet (held back, or sent and
  // not answered): a caller counting stored records leaves them out.
  virtual std::int64_t HeldRecordCount() const noexcept { return 0; }
  // The record whose failure ended the held records the last time (empty
  // when none failed since the table was opened).
  virtual std::span<const std::uint8_t> RefusedRecord() const noexcept { return {}; }
};

}  // namespace gavrix
