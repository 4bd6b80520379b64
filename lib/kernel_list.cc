// The encoders and decoders built into the library: one family of each per
// instruction set, each in a file of its own. A new family declares its
// function in kernel_families.h, is called here, adds its file to the build,
// and names in each of its entries the CPU flags it needs (which the tests
// compare with what the system reports); nothing else changes.
//
// The lists are made once, by the first thread that needs them, in static
// storage that needs no constructor (so that nothing runs before main, and a
// C program links the library without a C++ runtime); the kernel in use is
// one atomic pointer.
#include <atomic>
#include <cstring>

#include "kernel_choice.h"
#include "kernel_families.h"

namespace hexconv {
namespace {

struct Lists {
  KernelList<Encoder> encoders;
  KernelList<Decoder> decoders;
  // Each encoder with the decoder of its family, in the encoders' order.
  Kernel families[KernelList<Encoder>::kCapacity] = {};
  size_t family_count = 0;
};

Lists lists;
enum : int { kUnmade, kMaking, kMade };
std::atomic<int> lists_state{kUnmade};
std::atomic<const Kernel*> current{nullptr};

void Make(Lists* l) {
  AddScalarEncoders(&l->encoders);
  AddX86Encoders(&l->encoders);
  AddNeonEncoders(&l->encoders);
  AddScalarDecoders(&l->decoders);
  AddX86Decoders(&l->decoders);
  AddNeonDecoders(&l->decoders);
  for (const Encoder& e : l->encoders) {
    for (const Decoder& d : l->decoders) {
      if (std::strcmp(e.name, d.name) == 0) l->families[l->family_count++] = {&e, &d};
    }
  }
}

// Made once: the first thread makes them while any other waits (a few
// microseconds, once per process).
const Lists& TheLists() {
  if (lists_state.load(std::memory_order_acquire) != kMade) {
    int expected = kUnmade;
    if (lists_state.compare_exchange_strong(expected, kMaking, std::memory_order_acq_rel)) {
      Make(&lists);
      lists_state.store(kMade, std::memory_order_release);
    } else {
      while (lists_state.load(std::memory_order_acquire) != kMade) {
      }
    }
  }
  return lists;
}

bool Supported(const Kernel& k) { return k.encoder->supported && k.decoder->supported; }

// The last supported entry: lists go from the slowest to the fastest.
template <typename Kernel>
const Kernel& Fastest(const KernelList<Kernel>& kernels) {
  for (size_t i = kernels.size(); i-- > 0;) {
    if (kernels[i].supported) return kernels[i];
  }
  return kernels.front();
}

}  // namespace

const KernelList<Encoder>& AllEncoders() { return TheLists().encoders; }

const Encoder& ChooseEncoder(const KernelList<Encoder>& encoders) { return Fastest(encoders); }

const Encoder& BestEncoder() { return ChooseEncoder(AllEncoders()); }

const KernelList<Decoder>& AllDecoders() { return TheLists().decoders; }

const Decoder& ChooseDecoder(const KernelList<Decoder>& decoders) { return Fastest(decoders); }

const Decoder& BestDecoder() { return ChooseDecoder(AllDecoders()); }

const Kernel& CurrentKernel() {
  const Kernel* k = current.load(std::memory_order_acquire);
  if (k != nullptr) return *k;
  const Lists& l = TheLists();
  const Kernel* best = &l.families[0];
  for (size_t i = 0; i < l.family_count; ++i) {
    if (Supported(l.families[i])) best = &l.families[i];
  }
  // Unless another thread chose meanwhile: its choice stands.
  const Kernel* expected = nullptr;
  return current.compare_exchange_strong(expected, best, std::memory_order_acq_rel) ? *best
                                                                                    : *expected;
}

bool UseKernel(const char* name) {
  if (name == nullptr) return false;
  const Lists& l = TheLists();
  for (size_t i = 0; i < l.family_count; ++i) {
    if (std::strcmp(l.families[i].encoder->name, name) == 0 && Supported(l.families[i])) {
      current.store(&l.families[i], std::memory_order_release);
      return true;
    }
  }
  return false;
}

}  // namespace hexconv
