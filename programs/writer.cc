/*
 * Passes filled slots from the converting thread to a writing thread. Two running counts, kept
 * under one mutex, tell how many slots are full, and each count modulo kRingSlots picks a slot.
 * The caller alternates Next and Hand, then calls Finish.
 */
#include "writer.h"

namespace hexconv {

Writer::Writer(File output, char* first_slot, size_t slot_size) : output_(output) {
  for (int i = 0; i < kRingSlots; ++i) {
    slots_[i] = first_slot + static_cast<size_t>(i) * slot_size;
  }
  thread_ = std::thread(&Writer::Loop, this);
}

char* Writer::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  // With handed_ at 2 and written_ at 0 this waits; written_ reaching 1 frees slot 0 for the third
  // block.
  room_.wait(lock, [this] { return failed_ || handed_ - written_ < kRingSlots; });
  return slots_[handed_ % kRingSlots];
}

void Writer::Hand(size_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_[handed_ % kRingSlots] = size;
    ++handed_;
  }
  work_.notify_one();
}

bool Writer::Failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

bool Writer::Finish() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finishing_ = true;
    }
    work_.notify_one();
    thread_.join();
  }
  // The thread has been joined, so failed_ needs no lock here.
  return !failed_;
}

void Writer::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return written_ < handed_ || finishing_; });
    if (written_ == handed_) return;  // finishing, and all written
    const char* slot = slots_[written_ % kRingSlots];
    const size_t size = sizes_[written_ % kRingSlots];
    lock.unlock();
    // Written unlocked so the run can go on; written_ does not yet count this slot, so Next cannot
    // give it out.
    const bool ok = WriteAll(output_, slot, size);
    lock.lock();
    failed_ = !ok;
    if (ok) ++written_;
    room_.notify_one();
    if (failed_) return;
  }
}

}  // namespace hexconv
