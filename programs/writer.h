// A thread that writes the blocks a run hands it, so that the run can read and
// convert the next block meanwhile.
//
// The contract: blocks are written in the order they are handed over, each
// whole; the first failed write ends the writing, and nothing handed over
// after it is written, so the output then holds exactly what a run of one
// thread would have left, which stops at that write. The run asks Failed()
// before each read and reads nothing once it is true.
#ifndef HEXCONV_WRITER_H_
#define HEXCONV_WRITER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform.h"

namespace hexconv {

// Output slots the writer takes blocks from: one being written while the run
// converts into the other.
constexpr int kRingSlots = 2;

class Writer {
 public:
  // Starts the thread, which writes to output from kRingSlots slots of
  // slot_size bytes each, one after another from first_slot. Throws
  // std::system_error when the system will not start a thread, and
  // std::bad_alloc when there is no memory for one.
  Writer(File output, char* first_slot, size_t slot_size);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { Finish(); }

  // The slot to put the next block in, once the writer is done with it. After
  // a failed write the writer takes nothing more: the slot is the caller's to
  // fill, and what it hands over is dropped.
  char* Next();

  // Hands over the slot Next gave, holding size bytes, to be written after
  // every block before it.
  void Hand(size_t size);

  // Whether a write has failed yet.
  bool Failed();

  // Waits until every block handed over is written, or a write has failed,
  // and the thread has ended; true when every block was written.
  bool Finish();

 private:
  void Loop();

  const File output_;
  char* slots_[kRingSlots];
  size_t sizes_[kRingSlots] = {};
  std::mutex mutex_;
  std::condition_variable work_;  // a block handed over, or the end
  std::condition_variable room_;  // a slot written, or a failure
  uint64_t handed_ = 0;           // blocks handed over so far
  uint64_t written_ = 0;          // of which written
  bool failed_ = false;
  bool finishing_ = false;
  std::thread thread_;
};

}  // namespace hexconv

#endif  // HEXCONV_WRITER_H_
